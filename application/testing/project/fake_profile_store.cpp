#include "application/testing/project/fake_profile_store.hpp"

#include "application/testing/one_shot.hpp"

namespace kavo::application::testing {
inline namespace project_fakes {

domain::StoreResult<std::vector<domain::AgentProfile>> FakeProfileStore::list() {
  log_->add("profiles.list");
  if (auto e = take(fail)) return std::unexpected(*e);
  return profiles;
}

}  // namespace project_fakes
}  // namespace kavo::application::testing
