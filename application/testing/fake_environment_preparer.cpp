#include "application/testing/fake_environment_preparer.hpp"

#include <fmt/core.h>

#include "application/testing/one_shot.hpp"

namespace kavo::application::testing {

Result<domain::StructuredSessionEnvironment, std::string>
FakeEnvironmentPreparer::prepare_ticket_assistant(const domain::Project&, const domain::Issue&,
                                                  const domain::AgentProfile&,
                                                  const domain::PreparedContext&,
                                                  std::string_view data_dir,
                                                  std::string_view requester) {
  log_->add(fmt::format("environment.prepare {}", requester));
  if (auto e = take(fail)) return std::unexpected(*e);
  domain::StructuredSessionEnvironment env;
  env.working_dir = std::string(data_dir) + "/assistant";
  return env;
}

}  // namespace kavo::application::testing
