// Where Claude Code keeps the transcripts of a working folder: beneath
// ~/.claude/projects, in a folder named after the working folder, which
// Kavo's turn watcher reads and a confined agent is given as its own.
#pragma once

#include <string>
#include <string_view>

namespace kavo::domain {

// The folder's name: every character of `working_dir` that is not an
// ASCII letter or digit becomes one "-".
std::string claude_transcript_folder(std::string_view working_dir);

}  // namespace kavo::domain
