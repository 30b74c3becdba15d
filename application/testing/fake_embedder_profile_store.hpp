// Embedder profiles the test sets.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "domain/ports/embedder_profile_store.hpp"
#include "domain/profile/embedder.hpp"

namespace kavo::application::testing {

class FakeEmbedderProfileStore final : public domain::EmbedderProfileStore {
 public:
  domain::StoreResult<std::vector<domain::EmbedderProfile>> list() override;
  domain::StoreResult<void> save(const domain::EmbedderProfile&) override { return {}; }
  domain::StoreResult<void> delete_(std::string_view) override { return {}; }
  std::vector<domain::EmbedderProfile> profiles;
  std::optional<domain::StoreError> fail;
};

}  // namespace kavo::application::testing
