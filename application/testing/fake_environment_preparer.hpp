// The ticket assistant's session environment.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "application/testing/call_log.hpp"
#include "domain/ports/structured_session_environment_preparer.hpp"
#include "domain/profile/agent_profile.hpp"
#include "domain/project.hpp"
#include "domain/work/issue.hpp"

namespace kavo::application::testing {

class FakeEnvironmentPreparer final : public domain::StructuredSessionEnvironmentPreparer {
 public:
  explicit FakeEnvironmentPreparer(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  Result<domain::StructuredSessionEnvironment, std::string> prepare_ticket_assistant(
      const domain::Project& project, const domain::Issue& issue,
      const domain::AgentProfile& profile, const domain::PreparedContext& context,
      std::string_view data_dir, std::string_view requester) override;
  std::optional<std::string> fail;

 private:
  std::shared_ptr<CallLog> log_;
};

}  // namespace kavo::application::testing
