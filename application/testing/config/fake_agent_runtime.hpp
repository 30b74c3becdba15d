// An agent runtime that detects by profile name and spawns nothing, for the
// configuration use cases' tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/ports/agent_runtime.hpp"
#include "domain/profile/agent_profile.hpp"

namespace kavo::application::testing {
// Each fake set links under its own inline namespace: the sets were written
// apart and some of their names coincide.
inline namespace config_fakes {

// Detection answers by profile name: `available`, `errors` (a detection
// error) or `throws` (an exception escaping the detection); others false.
class FakeAgentRuntime final : public domain::AgentRuntime {
 public:
  Result<bool, domain::RuntimeError> detect(const domain::AgentProfile& profile) override;
  Result<domain::SpawnSpec, domain::RuntimeError> prepare_invocation(
      const domain::AgentProfile&, const domain::PreparedContext&, std::string_view,
      const domain::SessionPlan&) override {
    return std::unexpected(domain::RuntimeError::Failed{"fake runtime spawns nothing"});
  }
  std::vector<std::string> available, errors, throws;
};

}  // namespace config_fakes
}  // namespace kavo::application::testing
