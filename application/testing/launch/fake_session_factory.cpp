#include "application/testing/launch/fake_session_factory.hpp"

#include "application/testing/fake_agent_session.hpp"

namespace kavo::application::testing {
inline namespace launch_fakes {

Result<std::unique_ptr<domain::AgentSession>, domain::AgentSessionError> FakeSessionFactory::start(
    const domain::AgentProfile& profile, const domain::PreparedContext&,
    std::string_view working_dir, const domain::SessionPlan& plan,
    std::optional<std::string> agent_name, const domain::EnvPairs& env,
    const std::optional<domain::SandboxPlan>&,
    const std::optional<domain::StructuredProviderLaunchPolicy>&) {
  std::lock_guard lock(mutex_);
  if (fail) return std::unexpected(*fail);
  started_.push_back(
      StartedSession{profile, plan, std::string(working_dir), std::move(agent_name), env});
  return std::make_unique<FakeAgentSession>(domain::SessionId::new_random(), conversation);
}

std::vector<StartedSession> FakeSessionFactory::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

}  // namespace launch_fakes
}  // namespace kavo::application::testing
