// Where the Claude Code CLI keeps the transcripts of a working folder, and
// which profiles it serves.
#pragma once

#include <string>
#include <string_view>

#include "domain/profile/context.hpp"

namespace kavo::infrastructure {

// "<home>/.claude/projects/<name>": the home folder without trailing "/"
// or "\", and the working folder with every character that is not an ASCII
// letter or digit replaced by one "-".
std::string claude_project_dir(std::string_view home, std::string_view working_dir);

// A convention file whose last path component is "CLAUDE.md", in any ASCII
// letter case.
bool supports_claude(const domain::ContextInjection& injection);

// HOME, else USERPROFILE, else "".
std::string claude_home_from_env();

}  // namespace kavo::infrastructure
