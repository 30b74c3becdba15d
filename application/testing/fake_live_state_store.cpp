#include "application/testing/fake_live_state_store.hpp"

#include "application/testing/one_shot.hpp"

namespace kavo::application::testing {

domain::StoreResult<domain::LiveState> FakeLiveStateStore::load() {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_load)) return std::unexpected(*e);
  return state_;
}

domain::StoreResult<void> FakeLiveStateStore::upsert(domain::LiveEntry entry) {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_upsert)) return std::unexpected(*e);
  state_.upsert(std::move(entry));
  ++writes_;
  return {};
}

domain::StoreResult<void> FakeLiveStateStore::prune(std::uint64_t now_ms, std::int64_t max_age_ms,
                                                    std::size_t max_entries) {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_prune)) return std::unexpected(*e);
  state_.prune(now_ms, static_cast<std::uint64_t>(max_age_ms), max_entries);
  ++writes_;
  return {};
}

domain::LiveState FakeLiveStateStore::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void FakeLiveStateStore::set_state(domain::LiveState s) {
  std::lock_guard lock(mutex_);
  state_ = std::move(s);
}

int FakeLiveStateStore::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace kavo::application::testing
