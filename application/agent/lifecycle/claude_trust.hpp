// Claude Code asks whether to trust a folder the first time it starts
// there and keeps the answer in ~/.claude.json, which a confined agent may
// only read: so the answer would never be kept and the question would come
// back at every launch. Kavo records the trust of the agent's own folder
// there itself, as the user, before a confined Claude Code agent starts.
//
//   record_claude_folder_trust(fs, "/home/u/.claude.json", "/src/app/.kavoi/run/<id>");
#pragma once

#include <cstddef>
#include <string_view>

#include "application/error.hpp"
#include "domain/ports/spawn_spec.hpp"
#include "domain/profile/agent_profile.hpp"

namespace kavo::domain {
class FileSystem;
}  // namespace kavo::domain

namespace kavo::application {

// The largest ~/.claude.json read; a larger one is left as it is.
inline constexpr std::size_t kClaudeStateMaxBytes = std::size_t{64} << 20;

// Marks `folder` trusted in Claude Code's state file `claude_json`
// (`projects[folder].hasTrustDialogAccepted`), made when missing; every
// other member, the folder's own included, stays as it was. Nothing is
// written when the folder is already trusted. The change is made under
// Claude Code's own lock of the file (FileSystem::lock_shared_file), from
// the file as read under it. A file that is not a JSON object, that cannot
// be read or is past kClaudeStateMaxBytes is refused and left as it is.
AppResult<void> record_claude_folder_trust(domain::FileSystem& fs, std::string_view claude_json,
                                           std::string_view folder);

// For a confined Claude Code launch whose home lies outside the project (a
// home the agent may write is its own to answer in): the trust of the
// launch's working folder, as Claude Code names it (its real path), in the
// child's ~/.claude.json. A failure is logged and the launch goes on: the
// CLI then asks itself.
void trust_claude_folder_before_launch(const domain::SpawnSpec& spec,
                                       const domain::AgentProfile& profile,
                                       std::string_view project_root, domain::FileSystem& fs);

}  // namespace kavo::application
