#include "application/testing/launch/fake_embedder_profile_store.hpp"

namespace kavo::application::testing {
inline namespace launch_fakes {

domain::StoreResult<std::vector<domain::EmbedderProfile>> FakeEmbedderProfileStore::list() {
  if (fail) return std::unexpected(*fail);
  return profiles;
}

}  // namespace launch_fakes
}  // namespace kavo::application::testing
