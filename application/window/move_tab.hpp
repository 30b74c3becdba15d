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

struct MoveTabToNewWindowPorts {
  std::shared_ptr<domain::ProjectStore> store;
  std::shared_ptr<domain::IdGenerator> ids;
};

class MoveTabToNewWindow {
 public:
  explicit MoveTabToNewWindow(MoveTabToNewWindowPorts ports) : ports_(std::move(ports)) {}
  // Loads, rewrites and saves the workspace under one process-wide lock,
  // so two moves at once cannot lose each other's change. A tab no window
  // holds is `NotFound` "tab {}", and nothing is saved.
  AppResult<MoveTabToNewWindowOutput> execute(domain::TabId tab);

 private:
  MoveTabToNewWindowPorts ports_;
};

}  // namespace kavo::application
