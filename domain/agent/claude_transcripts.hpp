// Where Claude Code keeps the transcripts of a working folder: beneath
// ~/.claude/projects, in a folder named after the working folder, which
// Kavo's turn watcher reads and a confined agent is given as its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavo::domain {

// The longest name kept whole; a longer one is cut and told apart by a hash.
inline constexpr std::size_t kClaudeFolderNameMax = 200;

// The folder's name, as the CLI makes it from the real path of its working
// folder (links resolved by the caller): every UTF-16 unit that is not an
// ASCII letter or digit becomes one "-" (a character past the Basic
// Multilingual Plane, two); a name past kClaudeFolderNameMax units is cut
// there and followed by "-" and a base-36 hash of the whole path.
std::string claude_transcript_folder(std::string_view working_dir);

}  // namespace kavo::domain
