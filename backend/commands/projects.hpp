// The registered projects: their list, each one's context document and
// work panel snapshot, and the state the first run starts from. Opening,
// creating and closing a project stay with the window, which drives the
// project's watcher and MCP server.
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

template <class F>
void for_each_project_command(F&& f) {
  f(kListProjects);
  f(kFirstRunState);
  f(kReadProjectContext);
  f(kUpdateProjectContext);
  f(kGetProjectWorkState);
}

}  // namespace kavo::backend::commands
