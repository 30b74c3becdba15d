#include "infrastructure/store/live_state.hpp"

#include <utility>

#include "infrastructure/store/document_codec.hpp"

namespace kavo::infrastructure::store::live_state {

using domain::StoreResult;

FsLiveStateStore::FsLiveStateStore(std::string_view project_root)
    : state_dir_(document::join(project_root, {".kavoi"})) {}

std::string FsLiveStateStore::path() const {
  return document::join(state_dir_, {"live-state.json"});
}

StoreResult<domain::LiveState> FsLiveStateStore::load() {
  return document::read(fs_, path(), domain::LiveState{});
}

template <class Change>
StoreResult<void> FsLiveStateStore::change(Change&& change) {
  const std::string doc_path = path();
  const auto held = document::lock(doc_path);
  domain::LiveState state = KAVO_TRY(document::read(fs_, doc_path, domain::LiveState{}));
  change(state);
  return document::write(fs_, state_dir_, doc_path, state);
}

StoreResult<void> FsLiveStateStore::upsert(domain::LiveEntry entry) {
  return change([&](domain::LiveState& s) { s.upsert(std::move(entry)); });
}

StoreResult<void> FsLiveStateStore::prune(std::uint64_t now_ms, std::int64_t max_age_ms,
                                          std::size_t max_entries) {
  return change([&](domain::LiveState& s) {
    if (max_age_ms < 0)
      s.entries.clear();
    else
      s.prune(now_ms, static_cast<std::uint64_t>(max_age_ms), max_entries);
  });
}

}  // namespace kavo::infrastructure::store::live_state
