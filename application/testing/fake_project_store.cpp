#include "application/testing/fake_project_store.hpp"

#include <algorithm>

#include "application/testing/one_shot.hpp"

namespace kavo::application::testing {

void FakeProjectStore::add(domain::Project project) {
  std::lock_guard lock(mutex_);
  projects_.push_back(std::move(project));
}

domain::StoreResult<std::vector<domain::Project>> FakeProjectStore::list_projects() {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_list)) return std::unexpected(*e);
  return projects_;
}

domain::StoreResult<domain::Project> FakeProjectStore::load_project(domain::ProjectId id) {
  std::lock_guard lock(mutex_);
  for (const auto& p : projects_)
    if (p.id == id) return p;
  return std::unexpected(domain::StoreError::NotFound{});
}

domain::StoreResult<void> FakeProjectStore::save_project(const domain::Project& project) {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_save)) return std::unexpected(*e);
  for (auto& p : projects_)
    if (p.id == project.id) {
      p = project;
      return {};
    }
  projects_.push_back(project);
  return {};
}

domain::StoreResult<void> FakeProjectStore::save_workspace(const domain::layout::Workspace& w) {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_save_workspace)) return std::unexpected(*e);
  workspace_ = w;
  ++saves_;
  return {};
}

domain::StoreResult<domain::layout::Workspace> FakeProjectStore::load_workspace() {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_load_workspace)) return std::unexpected(*e);
  return workspace_;
}

domain::layout::Workspace FakeProjectStore::workspace() const {
  std::lock_guard lock(mutex_);
  return workspace_;
}

void FakeProjectStore::set_workspace(domain::layout::Workspace w) {
  std::lock_guard lock(mutex_);
  workspace_ = std::move(w);
}

int FakeProjectStore::workspace_saves() const {
  std::lock_guard lock(mutex_);
  return saves_;
}

}  // namespace kavo::application::testing
