// Embedder profiles the test sets, for the agent launch tests.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "domain/ports/embedder_profile_store.hpp"
#include "domain/profile/embedder.hpp"

namespace kavo::application::testing {
// Each fake set links under its own inline namespace: the sets were written
// apart and some of their names coincide.
inline namespace launch_fakes {

class FakeEmbedderProfileStore final : public domain::EmbedderProfileStore {
 public:
  domain::StoreResult<std::vector<domain::EmbedderProfile>> list() override;
  domain::StoreResult<void> save(const domain::EmbedderProfile&) override { return {}; }
  domain::StoreResult<void> delete_(std::string_view) override { return {}; }
  std::vector<domain::EmbedderProfile> profiles;
  std::optional<domain::StoreError> fail;
};

}  // namespace launch_fakes
}  // namespace kavo::application::testing
