#include "application/project/open.hpp"

#include "application/project/meta_bytes.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/work/conversation.hpp"

namespace kavo::application {

namespace {

// Any failure, missing file included, reads as absent.
template <class T>
std::optional<T> read_quietly(domain::FileSystem& fs, const std::string& path) {
  auto bytes = fs.read(path);
  if (!bytes) return std::nullopt;
  auto doc = from_json_bytes<T>(*bytes);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

}  // namespace

AppResult<OpenProjectOutput> OpenProject::execute(domain::ProjectId id) {
  domain::Project project = KAVO_TRY(ports_.projects->load_project(id));
  const std::string& root = project.root.text();
  auto meta = read_quietly<ProjectMeta>(*ports_.fs, join_root(root, ".kavoi/project.json"));
  auto manifest =
      read_quietly<domain::AgentManifest>(*ports_.fs, join_root(root, ".kavoi/agents.json"));
  return OpenProjectOutput{std::move(project), std::move(meta), std::move(manifest)};
}

AppResult<ListProjectsOutput> ListProjects::execute() {
  return ListProjectsOutput{KAVO_TRY(ports_.projects->list_projects())};
}

}  // namespace kavo::application
