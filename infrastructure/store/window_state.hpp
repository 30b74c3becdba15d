// The geometry of the application's windows ("windows.json" in the user
// data folder), saved at shutdown and read at start.
#pragma once

#include <memory>
#include <string>

#include "domain/layout/window_state.hpp"
#include "domain/ports/window_state_store.hpp"

namespace kavo::infrastructure::store::window_state {

class FsWindowStateStore final : public domain::WindowStateStore {
 public:
  FsWindowStateStore(std::string base_dir, std::shared_ptr<domain::FileSystem> fs);

  domain::StoreResult<void> save_window_state(
      const domain::layout::WindowStateSnapshot& snapshot) override;
  // Without a document: version 1 and no windows.
  domain::StoreResult<domain::layout::WindowStateSnapshot> load_window_state() override;

  std::string path() const;

 private:
  std::string base_dir_;
  std::shared_ptr<domain::FileSystem> fs_;
};

}  // namespace kavo::infrastructure::store::window_state
