// The built-in agent profiles for the command-line agents the system knows
// how to drive. Each has a name-based id, the same on every machine, so a
// stored reference profile is recognised wherever it travels.
#pragma once

#include <string_view>
#include <vector>

#include "domain/ids.hpp"
#include "domain/profile/agent_profile.hpp"

namespace kavo::application {

// Claude Code, the Codex CLI, OpenCode over a local llama.cpp server, the
// Gemini CLI and Aider, in that order; new records on every call.
std::vector<domain::AgentProfile> reference_profiles();

// The version 5 UUID of `key` ("claude", "codex", "opencode-llamacpp",
// "gemini", "aider") in the catalogue's namespace; any text gives an id.
domain::ProfileId reference_profile_id(std::string_view key);

// The reference profiles with a structured adapter: Claude, Codex, OpenCode.
std::vector<domain::AgentProfile> selectable_reference_profiles();

// The key of the OpenCode profile that clones start from.
inline constexpr std::string_view kOpenCodeSeedKey = "opencode-llamacpp";

}  // namespace kavo::application
