#include "application/testing/fake_embedder_profile_store.hpp"

namespace kavo::application::testing {

domain::StoreResult<std::vector<domain::EmbedderProfile>> FakeEmbedderProfileStore::list() {
  if (fail) return std::unexpected(*fail);
  return profiles;
}

}  // namespace kavo::application::testing
