#include "application/testing/fake_tool_policy_store.hpp"

#include <fmt/core.h>

namespace kavo::application::testing {

void FakeToolPolicyStore::set_policy(std::string requester, domain::AgentToolPolicy policy) {
  log_->add("policy.set " + requester);
  std::lock_guard lock(mutex_);
  policies_.insert_or_assign(std::move(requester), std::move(policy));
}

std::optional<domain::AgentToolPolicy> FakeToolPolicyStore::get_policy(
    std::string_view requester) const {
  std::lock_guard lock(mutex_);
  auto it = policies_.find(requester);
  if (it == policies_.end()) return std::nullopt;
  return it->second;
}

void FakeToolPolicyStore::clear_policy(std::string_view requester) {
  log_->add(fmt::format("policy.clear {}", requester));
  std::lock_guard lock(mutex_);
  auto it = policies_.find(requester);
  if (it != policies_.end()) policies_.erase(it);
}

}  // namespace kavo::application::testing
