// Moving one tab of the workspace into a new window of its own: the
// workspace document is rewritten; opening the desktop window is the
// command's part.
#pragma once

#include <memory>

#include "application/error.hpp"
#include "domain/ids.hpp"
#include "domain/layout/workspace.hpp"

namespace kavo::domain {
class IdGenerator;
class ProjectStore;
}  // namespace kavo::domain

namespace kavo::application {

struct MoveTabToNewWindowOutput {
  domain::layout::Workspace workspace;
  domain::WindowId window_id;
};

class MoveTabToNewWindow {
 public:
  MoveTabToNewWindow(std::shared_ptr<domain::ProjectStore> store,
                     std::shared_ptr<domain::IdGenerator> ids)
      : store_(std::move(store)), ids_(std::move(ids)) {}
  // Loads, rewrites and saves the workspace under one process-wide lock,
  // so two moves at once cannot lose each other's change. A tab no window
  // holds is `NotFound` "tab {}", and nothing is saved.
  AppResult<MoveTabToNewWindowOutput> execute(domain::TabId tab);

 private:
  std::shared_ptr<domain::ProjectStore> store_;
  std::shared_ptr<domain::IdGenerator> ids_;
};

}  // namespace kavo::application
