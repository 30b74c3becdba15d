#include "application/testing/failing_project_store.hpp"

#include "application/testing/one_shot.hpp"

namespace kavo::application::testing {

domain::StoreResult<std::vector<domain::Project>> FailingProjectStore::list_projects() {
  if (auto e = take(fail_list)) return std::unexpected(*e);
  return inner_->list_projects();
}

domain::StoreResult<domain::Project> FailingProjectStore::load_project(domain::ProjectId id) {
  return inner_->load_project(id);
}

domain::StoreResult<void> FailingProjectStore::save_project(const domain::Project& project) {
  if (auto e = take(fail_save)) return std::unexpected(*e);
  return inner_->save_project(project);
}

domain::StoreResult<void> FailingProjectStore::save_workspace(const domain::layout::Workspace& w) {
  return inner_->save_workspace(w);
}

domain::StoreResult<domain::layout::Workspace> FailingProjectStore::load_workspace() {
  return inner_->load_workspace();
}

}  // namespace kavo::application::testing
