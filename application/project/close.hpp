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

class CloseProject {
 public:
  explicit CloseProject(std::shared_ptr<domain::ProjectStore> projects)
      : projects_(std::move(projects)) {}
  AppResult<domain::ProjectId> execute(const CloseProjectInput& input);

 private:
  std::shared_ptr<domain::ProjectStore> projects_;
};

}  // namespace kavo::application
