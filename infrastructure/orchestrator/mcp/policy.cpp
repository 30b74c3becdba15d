#include "infrastructure/orchestrator/mcp/policy.hpp"

#include <mutex>

namespace kavo::infrastructure {

void ToolPolicyRegistry::set_policy(std::string requester, domain::AgentToolPolicy policy) {
  std::unique_lock lock(mutex_);
  policies_.insert_or_assign(std::move(requester), std::move(policy));
}

std::optional<domain::AgentToolPolicy> ToolPolicyRegistry::get(std::string_view requester) const {
  std::shared_lock lock(mutex_);
  const auto it = policies_.find(std::string(requester));
  if (it == policies_.end()) return std::nullopt;
  return it->second;
}

void ToolPolicyRegistry::clear(std::string_view requester) {
  std::unique_lock lock(mutex_);
  policies_.erase(std::string(requester));
}

}  // namespace kavo::infrastructure
