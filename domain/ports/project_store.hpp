// Projects and the workspace.
//
// May be shared by several threads; every operation blocks (run it on a worker
// thread). A document that does not exist yet reads as its empty form; failures
// are StoreError unless the port names another error.
#pragma once

#include <vector>

#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/store_error.hpp"

namespace kavo::domain {

class ProjectStore {
 public:
  virtual ~ProjectStore() = default;
  virtual StoreResult<std::vector<Project>> list_projects() = 0;
  virtual StoreResult<Project> load_project(ProjectId id) = 0;
  virtual StoreResult<void> save_project(const Project& project) = 0;
  virtual StoreResult<void> save_workspace(const layout::Workspace& workspace) = 0;
  // A workspace never saved reads as one without windows.
  virtual StoreResult<layout::Workspace> load_workspace() = 0;
};

}  // namespace kavo::domain
