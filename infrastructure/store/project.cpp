#include "infrastructure/store/project.hpp"

#include <algorithm>
#include <utility>

#include "infrastructure/store/document_codec.hpp"
#include "json/codec.hpp"

namespace kavo::infrastructure::store::project {

constexpr auto json_schema(json::Tag<Registry>) {
  using R = Registry;
  return json::record<R>("Registry", json::required("version", &R::version),
                         json::required("projects", &R::projects));
}
KAVO_JSON_DEFINE(Registry)

using domain::StoreError;
using domain::StoreResult;

FsProjectStore::FsProjectStore(std::string base_dir, std::shared_ptr<domain::FileSystem> fs)
    : base_dir_(std::move(base_dir)), fs_(std::move(fs)) {}

std::string FsProjectStore::registry_path() const {
  return document::join(base_dir_, {"projects.json"});
}

std::string FsProjectStore::workspace_path() const {
  return document::join(base_dir_, {"workspace.json"});
}

StoreResult<Registry> FsProjectStore::read_registry() {
  return document::read(*fs_, registry_path(), Registry{});
}

StoreResult<std::vector<domain::Project>> FsProjectStore::list_projects() {
  return KAVO_TRY(read_registry()).projects;
}

StoreResult<domain::Project> FsProjectStore::load_project(domain::ProjectId id) {
  Registry doc = KAVO_TRY(read_registry());
  auto it = std::find_if(doc.projects.begin(), doc.projects.end(),
                         [&](const domain::Project& p) { return p.id == id; });
  if (it == doc.projects.end()) return std::unexpected(StoreError::NotFound{});
  return std::move(*it);
}

StoreResult<void> FsProjectStore::save_project(const domain::Project& project) {
  const auto held = document::lock(registry_path());
  Registry doc = KAVO_TRY(read_registry());
  auto it = std::find_if(doc.projects.begin(), doc.projects.end(),
                         [&](const domain::Project& p) { return p.id == project.id; });
  if (it != doc.projects.end())
    *it = project;
  else
    doc.projects.push_back(project);
  return document::write(*fs_, document::trim_root(base_dir_), registry_path(), doc);
}

StoreResult<void> FsProjectStore::save_workspace(const domain::layout::Workspace& workspace) {
  const auto held = document::lock(workspace_path());
  return document::write(*fs_, document::trim_root(base_dir_), workspace_path(), workspace);
}

StoreResult<domain::layout::Workspace> FsProjectStore::load_workspace() {
  return document::read(*fs_, workspace_path(), domain::layout::Workspace{});
}

}  // namespace kavo::infrastructure::store::project
