#include "application/testing/fake_input_mediator.hpp"

namespace kavo::application::testing {

std::unique_ptr<domain::ReplyWaiter> FakeInputMediator::enqueue(const domain::RuntimeAgentKey&,
                                                                domain::Ticket) {
  return nullptr;
}

std::unique_ptr<domain::ReplyWaiter> FakeInputMediator::enqueue_silent(
    const domain::RuntimeAgentKey&, domain::Ticket) {
  return nullptr;
}

bool FakeInputMediator::preempt(const domain::RuntimeAgentKey& key) {
  std::lock_guard lock(mutex_);
  preempted_.push_back(key);
  return false;
}

domain::AgentBusyState FakeInputMediator::busy_state(const domain::RuntimeAgentKey& key) {
  std::lock_guard lock(mutex_);
  auto it = busy_.find(key);
  if (it == busy_.end()) return domain::AgentIdle{};
  return it->second;
}

void FakeInputMediator::set_busy(const domain::RuntimeAgentKey& key, domain::AgentBusy busy) {
  std::lock_guard lock(mutex_);
  busy_.insert_or_assign(key, busy);
}

std::vector<domain::RuntimeAgentKey> FakeInputMediator::preempted() const {
  std::lock_guard lock(mutex_);
  return preempted_;
}

}  // namespace kavo::application::testing
