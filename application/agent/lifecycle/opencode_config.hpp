// The OpenCode branch of the MCP configuration step: for an agent driven by
// the OpenCode CLI as a structured runtime, its configuration file (the
// local or the cloud document) in the run folder, its private home and XDG
// folders under `.opencode/`, and the six variables that point the child at
// them.
//
// The file holds API keys (the cloud provider's, a local server's
// `apiKey`), so it is written readable by its owner only.
#pragma once

#include <cstdint>
#include <string_view>

#include "application/agent/lifecycle/mcp_config.hpp"
#include "application/error.hpp"

namespace kavo::application {

// KAVO_OPENCODE_MCP_TIMEOUT_MS as parse_opencode_mcp_timeout_ms reads it;
// the environment is read at every call.
std::uint64_t resolve_opencode_mcp_timeout_ms();

// Nothing unless the structured adapter is `openCode` and the profile has
// local settings (preferred, no key looked up) or a provider selection. The
// cloud key's refusals fail the step; the folders and the write are best
// effort, and the variables are appended whenever a document was built.
AppResult<void> apply_opencode_config(const domain::AgentProfile& profile, std::string_view target,
                                      const McpConfigInputs& in, domain::SpawnSpec& spec);

}  // namespace kavo::application
