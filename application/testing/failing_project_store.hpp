// A project store that fails when told to.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "application/testing/fake_project_store.hpp"
#include "domain/ports/project_store.hpp"

namespace kavo::application::testing {

// Fails list_projects or save_project once when told to; otherwise the
// inner store answers.
class FailingProjectStore final : public domain::ProjectStore {
 public:
  explicit FailingProjectStore(std::shared_ptr<FakeProjectStore> inner)
      : inner_(std::move(inner)) {}
  domain::StoreResult<std::vector<domain::Project>> list_projects() override;
  domain::StoreResult<domain::Project> load_project(domain::ProjectId id) override;
  domain::StoreResult<void> save_project(const domain::Project& project) override;
  domain::StoreResult<void> save_workspace(const domain::layout::Workspace& w) override;
  domain::StoreResult<domain::layout::Workspace> load_workspace() override;
  std::optional<domain::StoreError> fail_list, fail_save;

 private:
  std::shared_ptr<FakeProjectStore> inner_;
};

}  // namespace kavo::application::testing
