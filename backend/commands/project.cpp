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

Out<ProjectAgent> named_agent(const core::BackendCore& core, std::string_view project_id,
                              std::string_view agent_id) {
  auto project = KAVO_TRY(named_project(core, project_id));
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(agent_id));
  return ProjectAgent{std::move(project), agent};
}

}  // namespace kavo::backend::commands
