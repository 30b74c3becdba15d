#include "web-server/invoke/project.hpp"

#include "application/project/open.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/projects.hpp"
#include "backend/dto/ids.hpp"

namespace kavo::web_server {

ArgResult<domain::Project> resolve_project_readonly(const backend::core::BackendCore& core,
                                                    std::string_view project_id) {
  const domain::ProjectId id = KAVO_TRY(backend::dto::parse_project_id(project_id));
  return KAVO_TRY(core.projects->open_project->execute(id)).project;
}

ArgResult<domain::Project> named_project(const backend::core::BackendCore& core,
                                         const CommandArgs& args, std::string_view command) {
  const std::string_view id = KAVO_TRY(string_arg(args, "projectId", command));
  return resolve_project_readonly(core, id);
}

}  // namespace kavo::web_server
