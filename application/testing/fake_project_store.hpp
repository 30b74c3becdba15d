// Projects and the workspace held in memory, for use-case tests. Safe from
// several threads.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/layout/workspace.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/project.hpp"

namespace kavo::application::testing {

class FakeProjectStore final : public domain::ProjectStore {
 public:
  void add(domain::Project project);
  domain::StoreResult<std::vector<domain::Project>> list_projects() override;
  domain::StoreResult<domain::Project> load_project(domain::ProjectId id) override;
  domain::StoreResult<void> save_project(const domain::Project& project) override;
  domain::StoreResult<void> save_workspace(const domain::layout::Workspace& workspace) override;
  domain::StoreResult<domain::layout::Workspace> load_workspace() override;

  // Each answered by the next call of its kind only.
  std::optional<domain::StoreError> fail_list, fail_save, fail_load_workspace, fail_save_workspace;
  domain::layout::Workspace workspace() const;
  void set_workspace(domain::layout::Workspace w);
  int workspace_saves() const;

 private:
  mutable std::mutex mutex_;
  std::vector<domain::Project> projects_;
  domain::layout::Workspace workspace_;
  int saves_ = 0;
};

}  // namespace kavo::application::testing
