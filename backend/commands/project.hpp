// The project a command's request names, by its id: opened through the
// projects module as both doors open it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/commands/command.hpp"
#include "backend/dto/ids.hpp"
#include "domain/project.hpp"

namespace kavo::backend::core {
class BackendCore;
}

namespace kavo::backend::commands {

// The request of a command that names only its project.
struct ProjectRequest {
  std::string project_id;
  static constexpr auto named_args() { return std::tuple{named("projectId", &ProjectRequest::project_id)}; }
};

// A project and how many of its items to list at most (the command's own
// default when left out).
struct ProjectLimitRequest {
  std::string project_id;
  std::optional<std::uint64_t> limit;
  static constexpr auto named_args() {
    return std::tuple{named("projectId", &ProjectLimitRequest::project_id),
                      named("limit", &ProjectLimitRequest::limit)};
  }
};

// INVALID "invalid project id: {}" for a text that is no UUID; the open's
// error otherwise ("not found: store item" for an unknown id).
dto::DtoResult<domain::Project> named_project(const core::BackendCore& core,
                                              std::string_view project_id);

// A project and one of its agents, as a request names them.
struct ProjectAgent {
  domain::Project project;
  domain::AgentId agent;
};

// The project first, so an unknown project is refused before a malformed
// agent id.
Out<ProjectAgent> named_agent(const core::BackendCore& core, std::string_view project_id,
                              std::string_view agent_id);

}  // namespace kavo::backend::commands
