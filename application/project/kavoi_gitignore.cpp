#include "application/project/kavoi_gitignore.hpp"

#include "application/project/meta.hpp"
#include "domain/ports/file_system.hpp"

namespace kavo::application {

const std::string_view kKavoiGitignore =
    "# Written once by Kavo and never again: edit it freely.\n"
    "# Per-machine and transient files stay out of git; tickets, sprints,\n"
    "# memory notes, the agent manifest and context files, permissions and\n"
    "# skills stay visible, for the team to commit.\n"
    "/run/\n"
    "/requests/\n"
    "/conversations/\n"
    "/background-tasks/\n"
    "/app-data/\n"
    "/live-state.json\n"
    "/layouts.json\n"
    "/layout.json\n"
    "/memory/.index/\n"
    "/memory/.embedder-prompt.json\n"
    "*.lock\n"
    ".*.tmp\n";

AppResult<void> ensure_kavoi_gitignore(domain::FileSystem& fs, std::string_view project_root) {
  const std::string path = join_root(project_root, ".kavoi/.gitignore");
  if (KAVO_TRY(fs.exists(path))) return {};
  KAVO_TRY(fs.create_dir_all(join_root(project_root, ".kavoi")));
  KAVO_TRY(fs.write(path, kKavoiGitignore));
  return {};
}

}  // namespace kavo::application
