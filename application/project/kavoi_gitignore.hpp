// The `.kavoi/.gitignore` Kavo lays in a project: what is per machine or
// transient (agents' run folders, request drops, conversation logs,
// background-task records, live state, pane layouts, the memory's derived
// index, lock and temporary files) stays out of the user's git; what the
// team may share (tickets, sprints, memory notes, the agent manifest and
// context files, permissions, skills) stays visible.
#pragma once

#include <string_view>

#include "application/error.hpp"

namespace kavo::domain {
class FileSystem;
}

namespace kavo::application {

extern const std::string_view kKavoiGitignore;

// Writes the file when there is none; one that exists, edited or emptied
// by the user, is left as it is.
AppResult<void> ensure_kavoi_gitignore(domain::FileSystem& fs, std::string_view project_root);

}  // namespace kavo::application
