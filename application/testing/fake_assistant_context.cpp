#include "application/testing/fake_assistant_context.hpp"

#include <fmt/core.h>

#include "application/testing/one_shot.hpp"

namespace kavo::application::testing {

Result<domain::PreparedContext, domain::AssistantContextError>
FakeAssistantContext::prepare_ticket_assistant_context(const domain::Project& project,
                                                       const domain::Issue& issue) {
  log_->add(fmt::format("context.prepare {}", issue.ref()));
  if (auto e = take(fail)) return std::unexpected(*e);
  return domain::PreparedContext{"context of " + issue.title, "ticket-assistant.md",
                                 project.root.text()};
}

}  // namespace kavo::application::testing
