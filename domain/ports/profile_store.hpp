// Agent profiles.
//
// May be shared by several threads; every operation blocks (run it on a worker
// thread). A document that does not exist yet reads as its empty form; failures
// are StoreError unless the port names another error.
#pragma once

#include <string_view>
#include <vector>

#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/store_error.hpp"

namespace kavo::domain {

// The text with which ProfileStore::save refuses a profile carrying both
// OpenCode settings; the profile's name fills the braces.
inline constexpr std::string_view kProfileBothOpenCode =
    "profile `{}` carries both `opencode` and `opencodeProvider` (mutually exclusive)";

class ProfileStore {
 public:
  virtual ~ProfileStore() = default;
  virtual StoreResult<std::vector<AgentProfile>> list() = 0;
  // Refuses, writing nothing, a profile with both `opencode` and
  // `opencodeProvider` (`Invalid`, kProfileBothOpenCode); saves by id.
  virtual StoreResult<void> save(const AgentProfile& profile) = 0;
  // Removes every profile with the id; `NotFound`, writing nothing, when
  // none has it.
  virtual StoreResult<void> delete_(ProfileId id) = 0;
  // Whether the profile document exists, even empty.
  virtual StoreResult<bool> is_configured() = 0;
  // Writes the document back as it is, so that it exists from then on.
  virtual StoreResult<void> mark_configured() = 0;
};

}  // namespace kavo::domain
