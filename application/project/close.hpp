// Closing a project: saves the workspace handed over, if any. (The running
// flags of its agent cells are recorded by SnapshotRunningAgents.)
#pragma once

#include <memory>
#include <optional>

#include "application/error.hpp"
#include "domain/ids.hpp"
#include "domain/layout/workspace.hpp"

namespace kavo::domain {
class ProjectStore;
}

namespace kavo::application {

struct CloseProjectInput {
  std::optional<domain::layout::Workspace> workspace;
  domain::ProjectId project_id;
};

struct CloseProjectPorts {
  std::shared_ptr<domain::ProjectStore> projects;
};

class CloseProject {
 public:
  explicit CloseProject(CloseProjectPorts ports) : ports_(std::move(ports)) {}
  AppResult<domain::ProjectId> execute(const CloseProjectInput& input);

 private:
  CloseProjectPorts ports_;
};

}  // namespace kavo::application
