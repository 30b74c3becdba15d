#include "backend/commands/project.hpp"

#include "application/project/open.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/projects.hpp"

namespace kavo::backend::commands {

dto::DtoResult<domain::Project> named_project(const core::BackendCore& core,
                                              std::string_view project_id) {
  const domain::ProjectId id = KAVO_TRY(dto::parse_project_id(project_id));
  return KAVO_TRY(core.projects->open_project->execute(id)).project;
}

}  // namespace kavo::backend::commands
