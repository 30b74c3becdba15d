// The registered projects: their list, each one's context document and
// work panel snapshot, and the state the first run starts from; and the
// window's opening, creation and closing of a project, which drive the
// project's watcher and MCP server. The remote door opens a project only
// to read it, on its own path.
#pragma once

#include <string>

#include "backend/commands/command.hpp"
#include "backend/commands/project.hpp"
#include "backend/dto/work_state.hpp"
#include "backend/dto/workspace.hpp"
#include "backend/dto/workspace_requests.hpp"

namespace kavo::backend::commands {

// The project named by a top-level `projectId`.
struct DirectProjectRequest {
  std::string project_id;
  static constexpr auto named_args() {
    return std::tuple{direct("projectId", &DirectProjectRequest::project_id)};
  }
};

extern const Command<NoRequest, dto::ProjectListDto> kListProjects;
extern const Command<NoRequest, dto::FirstRunStateDto> kFirstRunState;
extern const Command<ProjectRequest, std::string> kReadProjectContext;
extern const Command<dto::UpdateProjectContextRequestDto, Nothing> kUpdateProjectContext;
extern const Command<DirectProjectRequest, dto::ProjectWorkStateDto> kGetProjectWorkState;
// Reconciles the project's layouts, live state and background tasks (each
// best effort), then counts it as open: its watcher and MCP server run,
// once however often it is opened, and its run folders are migrated.
extern const Command<ProjectRequest, dto::ProjectDto> kOpenProject;
// The new project's watcher and MCP server start with it; a failed start
// leaves the answer as it is.
extern const Command<dto::CreateProjectRequestDto, dto::ProjectDto> kCreateProject;
// Records which agent cells run, then stops the project's watcher and MCP
// server; terminals, agents and tasks keep running.
extern const Command<ProjectRequest, Nothing> kCloseProject;

template <class F>
void for_each_project_command(F&& f) {
  f(kListProjects);
  f(kFirstRunState);
  f(kReadProjectContext);
  f(kUpdateProjectContext);
  f(kGetProjectWorkState);
  f(kOpenProject);
  f(kCreateProject);
  f(kCloseProject);
}

}  // namespace kavo::backend::commands
