#include "backend/core/modules/projects.hpp"

#include "application/project/close.hpp"
#include "application/project/context.hpp"
#include "application/project/create.hpp"
#include "application/project/open.hpp"

namespace kavo::backend::core {

ProjectsModule::ProjectsModule(const SharedPorts& p)
    : create_project(std::make_shared<application::CreateProject>(p.project_store, p.fs, p.ids,
                                                                  p.clock, p.event_bus)),
      open_project(std::make_shared<application::OpenProject>(p.project_store, p.fs)),
      close_project(std::make_shared<application::CloseProject>(p.project_store)),
      list_projects(std::make_shared<application::ListProjects>(p.project_store)),
      read_project_context(std::make_shared<application::ReadProjectContext>(p.fs)),
      update_project_context(std::make_shared<application::UpdateProjectContext>(p.fs)) {}

}  // namespace kavo::backend::core
