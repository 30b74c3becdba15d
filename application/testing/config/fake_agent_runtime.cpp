#include "application/testing/config/fake_agent_runtime.hpp"

#include <algorithm>
#include <stdexcept>

namespace kavo::application::testing {
inline namespace config_fakes {

Result<bool, domain::RuntimeError> FakeAgentRuntime::detect(const domain::AgentProfile& profile) {
  const auto has = [&](const std::vector<std::string>& names) {
    return std::find(names.begin(), names.end(), profile.name) != names.end();
  };
  if (has(throws)) throw std::runtime_error("detector crashed on " + profile.name);
  if (has(errors)) return std::unexpected(domain::RuntimeError::Failed{"detection timed out"});
  return has(available);
}

}  // namespace config_fakes
}  // namespace kavo::application::testing
