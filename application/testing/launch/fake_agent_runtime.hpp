// An agent runtime that prepares invocations from the profile, for the agent
// launch tests. Safe from several threads.
#pragma once

#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/ports/agent_runtime.hpp"
#include "domain/profile/agent_profile.hpp"

namespace kavo::application::testing {
// Each fake set links under its own inline namespace: the sets were written
// apart and some of their names coincide.
inline namespace launch_fakes {

// The profile's command and args, the run folder as working folder, the
// plan's conversation after the profile's session flag, and the profile's
// context injection as the plan's.
class FakeAgentRuntime final : public domain::AgentRuntime {
 public:
  Result<bool, domain::RuntimeError> detect(const domain::AgentProfile&) override { return true; }
  Result<domain::SpawnSpec, domain::RuntimeError> prepare_invocation(
      const domain::AgentProfile& profile, const domain::PreparedContext& context,
      std::string_view run_dir, const domain::SessionPlan& plan) override;

  std::optional<domain::RuntimeError> fail;
  std::vector<domain::SessionPlan> plans() const;

 private:
  mutable std::mutex mutex_;
  std::vector<domain::SessionPlan> plans_;
};

}  // namespace launch_fakes
}  // namespace kavo::application::testing
