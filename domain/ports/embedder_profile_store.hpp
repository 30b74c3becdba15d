// Embedder profiles.
//
// May be shared by several threads; every operation blocks (run it on a worker
// thread). A document that does not exist yet reads as its empty form; failures
// are StoreError unless the port names another error.
#pragma once

#include <string_view>
#include <vector>

#include "domain/ports/forward.hpp"
#include "domain/ports/store_error.hpp"

namespace kavo::domain {

class EmbedderProfileStore {
 public:
  virtual ~EmbedderProfileStore() = default;
  virtual StoreResult<std::vector<EmbedderProfile>> list() = 0;
  // Saves by the profile's id (a text, compared exactly).
  virtual StoreResult<void> save(const EmbedderProfile& profile) = 0;
  // Removes every profile with the id; `NotFound`, writing nothing, when
  // none has it.
  virtual StoreResult<void> delete_(std::string_view id) = 0;
};

}  // namespace kavo::domain
