// Where the Claude Code CLI keeps the transcripts of a working folder, and
// which profiles it serves.
#pragma once

#include <string>
#include <string_view>

#include "domain/profile/context.hpp"

namespace kavo::infrastructure {

// The path the CLI names a working folder by: its real path (the kernel's
// working folder of the CLI), the path as given where it cannot be resolved.
std::string claude_working_path(std::string_view working_dir);

// "<home>/.claude/projects/<name>": the home folder without trailing "/"
// or "\", and the name domain::claude_transcript_folder gives the working
// folder's claude_working_path.
std::string claude_project_dir(std::string_view home, std::string_view working_dir);

// A convention file whose last path component is "CLAUDE.md", in any ASCII
// letter case.
bool supports_claude(const domain::ContextInjection& injection);

// HOME, else USERPROFILE, else "".
std::string claude_home_from_env();

}  // namespace kavo::infrastructure
