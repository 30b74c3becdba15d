#include "application/testing/launch/fake_profile_store.hpp"

#include <algorithm>

namespace kavo::application::testing {
inline namespace launch_fakes {

domain::StoreResult<std::vector<domain::AgentProfile>> FakeProfileStore::list() {
  std::lock_guard lock(mutex_);
  ++lists;
  if (fail_list) return std::unexpected(*fail_list);
  return profiles;
}

domain::StoreResult<void> FakeProfileStore::save(const domain::AgentProfile& profile) {
  std::lock_guard lock(mutex_);
  profiles.push_back(profile);
  return {};
}

domain::StoreResult<void> FakeProfileStore::delete_(domain::ProfileId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(profiles, [&](const domain::AgentProfile& p) { return p.id == id; });
  return {};
}

}  // namespace launch_fakes
}  // namespace kavo::application::testing
