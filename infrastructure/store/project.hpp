// The known projects ("<base>/projects.json") and the workspace windows
// ("<base>/workspace.json") of the user data folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "domain/layout/workspace.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/project.hpp"
#include "json/declare.hpp"

namespace kavo::infrastructure::store::project {

struct Registry {
  // Written back as read.
  std::uint32_t version = 1;
  // In the order of their first save.
  std::vector<domain::Project> projects;

  friend bool operator==(const Registry&, const Registry&) = default;
};

KAVO_JSON_CODEC(Registry);

class FsProjectStore final : public domain::ProjectStore {
 public:
  FsProjectStore(std::string base_dir, std::shared_ptr<domain::FileSystem> fs);

  domain::StoreResult<std::vector<domain::Project>> list_projects() override;
  // The first project with the id.
  domain::StoreResult<domain::Project> load_project(domain::ProjectId id) override;
  // Replaces the first project with the id where it stands, else appends.
  // Holds the registry's lock from its read to its write; a registry that
  // does not read is never overwritten.
  domain::StoreResult<void> save_project(const domain::Project& project) override;
  domain::StoreResult<void> save_workspace(const domain::layout::Workspace& workspace) override;
  domain::StoreResult<domain::layout::Workspace> load_workspace() override;

  std::string registry_path() const;
  std::string workspace_path() const;
  domain::StoreResult<Registry> read_registry();

 private:
  std::string base_dir_;
  std::shared_ptr<domain::FileSystem> fs_;
};

}  // namespace kavo::infrastructure::store::project
