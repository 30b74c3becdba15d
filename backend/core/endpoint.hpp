// What every launch and every writer of agent-CLI configuration takes
// from the core besides the project's MCP socket: the executable that
// agents start as their MCP bridge, the runtime built from both, and the
// ready sink that ends an agent's cold start once its MCP connection is up.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backend/core/config.hpp"
#include "domain/ids.hpp"
#include "domain/profile/mcp_wiring.hpp"

namespace kavo::backend::core {

// The project id as 32 lower-case hexadecimal digits.
std::string project_simple_id(domain::ProjectId project);

// APPIMAGE when set (even empty), else the running executable's path
// (invalid UTF-8 replaced); none when the system cannot tell it.
std::optional<std::string> kavo_exe_path(const CoreEnvironment& env);

// The bridge's executable, the project's socket, the project's simple id
// and the agent's hyphenated id.
domain::McpRuntime mcp_runtime(std::string executable, std::string endpoint,
                               domain::ProjectId project, domain::AgentId agent);

// Called with a requester's text once its MCP connection is initialised:
// a requester that is an agent id releases that agent's cold start.
std::function<void(std::string_view requester)> ready_sink(
    std::function<void(domain::AgentId)> release_cold_start);

}  // namespace kavo::backend::core
