#include "application/testing/fake_handoff_store.hpp"

#include "application/testing/one_shot.hpp"

namespace kavo::application::testing {

domain::StoreResult<std::optional<domain::Handoff>> FakeHandoffStore::load(
    domain::ConversationId id) {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_load)) return std::unexpected(*e);
  if (auto it = handoffs.find(id); it != handoffs.end())
    return std::optional<domain::Handoff>(it->second);
  return std::optional<domain::Handoff>{};
}

domain::StoreResult<void> FakeHandoffStore::save(domain::ConversationId id, domain::Handoff h) {
  std::lock_guard lock(mutex_);
  handoffs.insert_or_assign(id, std::move(h));
  return {};
}

}  // namespace kavo::application::testing
