// The live state held in memory, for use-case tests. Safe from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "domain/ports/live_state_store.hpp"
#include "domain/work/live_state.hpp"

namespace kavo::application::testing {

class FakeLiveStateStore final : public domain::LiveStateStore {
 public:
  domain::StoreResult<domain::LiveState> load() override;
  domain::StoreResult<void> upsert(domain::LiveEntry entry) override;
  domain::StoreResult<void> prune(std::uint64_t now_ms, std::int64_t max_age_ms,
                                  std::size_t max_entries) override;

  std::optional<domain::StoreError> fail_load, fail_upsert, fail_prune;
  domain::LiveState state() const;
  void set_state(domain::LiveState s);
  int writes() const;

 private:
  mutable std::mutex mutex_;
  domain::LiveState state_;
  int writes_ = 0;
};

}  // namespace kavo::application::testing
