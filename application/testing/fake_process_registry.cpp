#include "application/testing/fake_process_registry.hpp"

namespace kavo::application::testing {

void FakeProcessRegistry::register_process(std::int32_t pid, domain::AgentProcess process) {
  std::lock_guard lock(mutex_);
  processes_.insert_or_assign(pid, std::move(process));
}

void FakeProcessRegistry::remove_process(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  processes_.erase(pid);
}

std::optional<domain::AgentProcess> FakeProcessRegistry::find(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  auto it = processes_.find(pid);
  if (it == processes_.end()) return std::nullopt;
  return it->second;
}

}  // namespace kavo::application::testing
