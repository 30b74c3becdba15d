// The projects: their registry, opening and closing, and the project
// context document.
#pragma once

#include <memory>

#include "backend/core/modules/shared.hpp"

namespace kavo::application {
class CloseProject;
class CreateProject;
class ListProjects;
class OpenProject;
class ReadProjectContext;
class UpdateProjectContext;
}  // namespace kavo::application

namespace kavo::backend::core {

struct ProjectsModule {
  explicit ProjectsModule(const SharedPorts& ports);

  std::shared_ptr<application::CreateProject> create_project;
  std::shared_ptr<application::OpenProject> open_project;
  std::shared_ptr<application::CloseProject> close_project;
  std::shared_ptr<application::ListProjects> list_projects;
  std::shared_ptr<application::ReadProjectContext> read_project_context;
  std::shared_ptr<application::UpdateProjectContext> update_project_context;
};

}  // namespace kavo::backend::core
