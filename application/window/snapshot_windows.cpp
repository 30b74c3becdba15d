#include "application/window/snapshot_windows.hpp"

#include "domain/ports/window_state_store.hpp"
#include "domain/work/conversation.hpp"

namespace kavo::application {

AppResult<void> SnapshotOpenWindows::execute(
    std::vector<domain::layout::PersistedWindowState> windows) {
  KAVO_TRY(
      ports_.store->save_window_state(domain::layout::WindowStateSnapshot{1, std::move(windows)}));
  return {};
}

}  // namespace kavo::application
