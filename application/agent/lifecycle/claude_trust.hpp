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
// (`projects[folder].hasTrustDialogAccepted`), made (mode 0600, as the
// file is always left) when missing; every
// other member, the folder's own included, stays as it was. Nothing is
// written when the folder is already trusted. The change is made under
// Claude Code's own lock of the file (FileSystem::lock_shared_file), from
// the file as read under it. A file that is not a JSON object, that cannot
// be read or is past kClaudeStateMaxBytes is refused and left as it is.
AppResult<void> record_claude_folder_trust(domain::FileSystem& fs, std::string_view claude_json,
                                           std::string_view folder);

// The agent's own ~/.claude.json at `copy` (mode 0600), made from the
// user's `claude_json` as read under Claude Code's lock of it: every member
// of the user's but "projects" (sign-in, onboarding, the user's own MCP
// servers), and of "projects" only `folder`'s entry, trusted. A user's file
// that cannot be read or parsed, or is past kClaudeStateMaxBytes, is left
// as it is and taken for none, which kavo.log says; a missing one is made
// ("{}", mode 0600), for the copy to be bound over.
AppResult<void> make_claude_json_copy(domain::FileSystem& fs, std::string_view claude_json,
                                      std::string_view copy, std::string_view folder);

// For a confined Claude Code launch whose home lies outside the project (a
// home the agent may write is its own to answer in): its own ~/.claude.json
// (make_claude_json_copy) at the copy its plan binds over the user's, with
// the launch's working folder trusted as Claude Code names it (its real
// path). A failure is logged; the launch then stops at its view.
void trust_claude_folder_before_launch(const domain::SpawnSpec& spec,
                                       const domain::AgentProfile& profile,
                                       std::string_view project_root, domain::FileSystem& fs);

}  // namespace kavo::application
