// The live work state of one project's agents.
//
// May be shared by several threads; every operation blocks (run it on a worker
// thread). Where an operation takes a project root it works on that project's
// documents.
#pragma once

#include <cstddef>
#include <cstdint>

#include "domain/ports/forward.hpp"
#include "domain/ports/store_error.hpp"

namespace kavo::domain {

// The live work state of one project's agents.
class LiveStateStore {
 public:
  virtual ~LiveStateStore() = default;
  // Empty when none was ever stored.
  virtual StoreResult<LiveState> load() = 0;
  // Replaces the agent's entry where it stands, or appends; then writes.
  virtual StoreResult<void> upsert(LiveEntry entry) = 0;
  // Drops entries older than `max_age_ms` and keeps the `max_entries` most
  // recently updated; then writes.
  virtual StoreResult<void> prune(std::uint64_t now_ms, std::int64_t max_age_ms,
                                  std::size_t max_entries) = 0;
};

}  // namespace kavo::domain
