// The saved state of the windows.
//
// May be shared by several threads; every operation blocks (run it on a worker
// thread). A document that does not exist yet reads as its empty form; failures
// are StoreError unless the port names another error.
#pragma once

#include "domain/ports/forward.hpp"
#include "domain/ports/store_error.hpp"

namespace kavo::domain {

class WindowStateStore {
 public:
  virtual ~WindowStateStore() = default;
  virtual StoreResult<void> save_window_state(const layout::WindowStateSnapshot& snapshot) = 0;
  // A snapshot never saved reads as the empty snapshot.
  virtual StoreResult<layout::WindowStateSnapshot> load_window_state() = 0;
};

}  // namespace kavo::domain
