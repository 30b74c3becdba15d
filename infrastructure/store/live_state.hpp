// A project's live state ("<root>/.kavoi/live-state.json"). Cheap to make:
// the application makes one whenever it needs a project's live state, and
// every instance shares the process-wide lock of the document, so changes
// made through different instances at once all apply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "domain/ports/live_state_store.hpp"
#include "domain/work/live_state.hpp"
#include "infrastructure/fs/local_file_system.hpp"

namespace kavo::infrastructure::store::live_state {

class FsLiveStateStore final : public domain::LiveStateStore {
 public:
  explicit FsLiveStateStore(std::string_view project_root);

  // Without a document: no entries, and nothing is created.
  domain::StoreResult<domain::LiveState> load() override;
  domain::StoreResult<void> upsert(domain::LiveEntry entry) override;
  // A negative largest age leaves no entry young enough to stay.
  domain::StoreResult<void> prune(std::uint64_t now_ms, std::int64_t max_age_ms,
                                  std::size_t max_entries) override;

  const std::string& state_dir() const { return state_dir_; }
  std::string path() const;

 private:
  template <class Change>
  domain::StoreResult<void> change(Change&& change);

  std::string state_dir_;
  LocalFileSystem fs_;
};

}  // namespace kavo::infrastructure::store::live_state
