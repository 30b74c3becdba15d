// Codex keeps a daemon of its own beside its terminal, which takes its lock
// in a folder of the system's temporary folder whatever TMPDIR says
// (`/tmp/codex-daemon-<uid>`, the user's own with mode 0700). A confined
// Codex agent is granted that folder alone, so that its daemon comes up.
#pragma once

#include "domain/ports/spawn_spec.hpp"
#include "domain/profile/agent_profile.hpp"

namespace kavo::application {

// For a Codex profile whose plan restricts anything: the daemon's folder,
// made when missing, granted writable; nothing where it is not a folder of
// the user's own with mode 0700 (Codex then refuses it too, and says so).
void grant_codex_daemon_folder(domain::SpawnSpec& spec, const domain::AgentProfile& profile);

}  // namespace kavo::application
