#include "application/testing/fake_agent_session.hpp"

#include "application/testing/one_shot.hpp"

namespace kavo::application::testing {

Result<void, domain::AgentSessionError> FakeAgentSession::shutdown() {
  std::lock_guard lock(mutex_);
  ++shutdowns_;
  if (auto e = take(fail_shutdown)) return std::unexpected(*e);
  return {};
}

int FakeAgentSession::shutdowns() const {
  std::lock_guard lock(mutex_);
  return shutdowns_;
}

}  // namespace kavo::application::testing
