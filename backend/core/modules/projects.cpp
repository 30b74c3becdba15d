#include "backend/core/modules/projects.hpp"

#include "application/project/close.hpp"
#include "application/project/context.hpp"
#include "application/project/create.hpp"
#include "application/project/open.hpp"

namespace kavo::backend::core {

ProjectsModule::ProjectsModule(const SharedPorts& p)
    : create_project(std::make_shared<application::CreateProject>(
          application::CreateProjectPorts{p.project_store, p.fs, p.ids, p.clock, p.event_bus})),
      open_project(std::make_shared<application::OpenProject>(
          application::OpenProjectPorts{p.project_store, p.fs})),
      close_project(std::make_shared<application::CloseProject>(
          application::CloseProjectPorts{p.project_store})),
      list_projects(std::make_shared<application::ListProjects>(
          application::ListProjectsPorts{p.project_store})),
      read_project_context(std::make_shared<application::ReadProjectContext>(
          application::ReadProjectContextPorts{p.fs})),
      update_project_context(std::make_shared<application::UpdateProjectContext>(
          application::UpdateProjectContextPorts{p.fs})) {}

}  // namespace kavo::backend::core
