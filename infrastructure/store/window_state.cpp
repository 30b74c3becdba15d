#include "infrastructure/store/window_state.hpp"

#include <utility>

#include "infrastructure/store/document_codec.hpp"

namespace kavo::infrastructure::store::window_state {

using domain::layout::WindowStateSnapshot;

FsWindowStateStore::FsWindowStateStore(std::string base_dir, std::shared_ptr<domain::FileSystem> fs)
    : base_dir_(std::move(base_dir)), fs_(std::move(fs)) {}

std::string FsWindowStateStore::path() const { return document::join(base_dir_, {"windows.json"}); }

domain::StoreResult<void> FsWindowStateStore::save_window_state(
    const WindowStateSnapshot& snapshot) {
  const std::string doc_path = path();
  const auto held = document::lock(doc_path);
  return document::write(*fs_, document::trim_root(base_dir_), doc_path, snapshot);
}

domain::StoreResult<WindowStateSnapshot> FsWindowStateStore::load_window_state() {
  return document::read(*fs_, path(), WindowStateSnapshot{});
}

}  // namespace kavo::infrastructure::store::window_state
