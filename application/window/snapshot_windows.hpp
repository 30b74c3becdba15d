// The open windows, saved at the orderly shutdown so that the next start
// reopens them where they were.
#pragma once

#include <memory>
#include <vector>

#include "application/error.hpp"
#include "domain/layout/window_state.hpp"

namespace kavo::domain {
class WindowStateStore;
}  // namespace kavo::domain

namespace kavo::application {

struct SnapshotOpenWindowsPorts {
  std::shared_ptr<domain::WindowStateStore> store;
};

class SnapshotOpenWindows {
 public:
  explicit SnapshotOpenWindows(SnapshotOpenWindowsPorts ports) : ports_(std::move(ports)) {}
  // Saves exactly these windows, an empty list included (a start with no
  // window to restore opens the main window alone).
  AppResult<void> execute(std::vector<domain::layout::PersistedWindowState> windows);

 private:
  SnapshotOpenWindowsPorts ports_;
};

}  // namespace kavo::application
