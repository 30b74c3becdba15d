// An agent runtime that detects by profile name and prepares invocations from
// the profile. Safe from several threads.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/ports/agent_runtime.hpp"
#include "domain/profile/agent_profile.hpp"

namespace kavo::application::testing {

// Detection answers by profile name: `available`, `errors` (a detection
// error) or `throws` (an exception escaping the detection); others false.
// An invocation is the profile's command and args, the run folder as working
// folder, the plan's conversation after the profile's session flag, and the
// profile's context injection as the plan's; `fail` refuses every one.
class FakeAgentRuntime final : public domain::AgentRuntime {
 public:
  Result<bool, domain::RuntimeError> detect(const domain::AgentProfile& profile) override;
  Result<domain::SpawnSpec, domain::RuntimeError> prepare_invocation(
      const domain::AgentProfile& profile, const domain::PreparedContext& context,
      std::string_view run_dir, const domain::SessionPlan& plan) override;

  std::vector<std::string> available, errors, throws;
  std::optional<domain::RuntimeError> fail;
  std::vector<domain::SessionPlan> plans() const;

 private:
  mutable std::mutex mutex_;
  std::vector<domain::SessionPlan> plans_;
};

}  // namespace kavo::application::testing
