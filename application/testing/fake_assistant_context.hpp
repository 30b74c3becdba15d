// The ticket assistant's context.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "application/testing/call_log.hpp"
#include "domain/ports/assistant_context_provider.hpp"
#include "domain/project.hpp"
#include "domain/work/issue.hpp"

namespace kavo::application::testing {

class FakeAssistantContext final : public domain::AssistantContextProvider {
 public:
  explicit FakeAssistantContext(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  Result<domain::PreparedContext, domain::AssistantContextError> prepare_ticket_assistant_context(
      const domain::Project& project, const domain::Issue& issue) override;
  std::optional<domain::AssistantContextError> fail;

 private:
  std::shared_ptr<CallLog> log_;
};

}  // namespace kavo::application::testing
