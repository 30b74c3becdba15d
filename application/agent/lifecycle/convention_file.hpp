// The convention file: the Markdown document ("CLAUDE.md", "AGENTS.md",
// "GEMINI.md") that an agent program reads at start as its standing
// instructions. It is composed whole from the launch's inputs on every
// launch and replaces the previous file; its fixed texts are French.
//
// Two variants: with an MCP capability the agent is told of the `kavo_*`
// tools and its skills are listed by name; without one it is told of the
// request files and its skills are inserted whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/error.hpp"
#include "application/workstate/live.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/agent/skill.hpp"
#include "domain/memory/memory.hpp"
#include "domain/ports/forward.hpp"
#include "domain/work/conversation_log.hpp"
#include "domain/work/live_state.hpp"

namespace kavo::domain {
class FileSystem;
}  // namespace kavo::domain

namespace kavo::application {

// One other agent's row of the live-state block.
struct InjectedLiveRow {
  std::string name;
  std::string intent;
  domain::WorkStatus status = domain::WorkStatus::Idle;

  friend bool operator==(const InjectedLiveRow&, const InjectedLiveRow&) = default;
};

inline constexpr std::size_t kMaxInjectedLiveRows = 16;
inline constexpr std::size_t kConventionMemoryTokenBudget = 2048;
inline constexpr std::size_t kConventionHandoffChars = 4096;

// The eight inputs of the file, in the order the text uses them.
struct ConventionFileInputs {
  // As stored in the project record, not trimmed.
  std::string project_root;
  // The project's CONTEXT.md; empty when absent.
  std::string project_context;
  // The agent's own context document, inserted exactly as read.
  std::string agent_context;
  std::vector<domain::Skill> skills;
  std::vector<domain::MemoryIndexEntry> memory;
  // Already bounded to kConventionHandoffChars.
  std::optional<domain::Handoff> handoff;
  std::vector<InjectedLiveRow> live_rows;
  // The profile declares an MCP capability.
  bool mcp = false;
};

std::string compose_convention_file(const ConventionFileInputs& inputs);

// The rows of the other agents that have a live entry, in manifest order,
// at most kMaxInjectedLiveRows; the launched agent is never listed.
std::vector<InjectedLiveRow> select_live_rows(const std::vector<domain::ManifestEntry>& agents,
                                              domain::AgentId launched, const LeanLiveState& live);

// Carries out the SpawnSpec's injection plan: a convention file is composed and
// written at `join(spec.cwd, target)` (its folder is not created); an
// environment injection appends the variable naming the agent's context
// file (`join(project_root, ".kavoi/" + md_path)`); a flag or standard
// input needs nothing here. A failed write is the converted FsError.
AppResult<void> apply_injection(domain::SpawnSpec& spec, domain::FileSystem& fs,
                                std::string_view md_path, const ConventionFileInputs& inputs);

}  // namespace kavo::application
