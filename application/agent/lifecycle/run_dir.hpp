// The agent's run folder, `<project root>/.kavoi/run/<agent id>`: the
// private working folder in which its program starts and finds the files a
// launch writes for it, and the path operations that address files inside
// it. Every component that locates the folder builds it with
// `agent_run_dir`, so they all agree on the text.
//
//   auto dir = agent_run_dir("/home/u/proj/", agent);  // "/home/u/proj/.kavoi/run/<id>"
//   join(*dir, ".mcp.json");                            // "<dir>/.mcp.json"
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "application/error.hpp"
#include "domain/error.hpp"
#include "domain/ids.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/project.hpp"

namespace kavo::application {

// The root less all its trailing "/" and "\", then "/.kavoi/run/" and the
// agent id. PathNotAbsolute naming the composed path when that is not
// absolute, or naming "" for an empty root (which names no folder); a root
// made only of separators stands for "/".
domain::DomainResult<domain::ProjectPath> agent_run_dir(std::string_view project_root,
                                                        domain::AgentId agent);

// The base less its trailing separators, "/" and `relative` unchanged.
std::string join(std::string_view base, std::string_view relative);

// The folder holding `relative` inside `base`: for a bare file name the
// trimmed base itself.
std::string parent_dir(std::string_view base, std::string_view relative);

// The text before the last "/" or "\" ("" when that is the first
// character); none without a separator.
std::optional<std::string_view> parent_rel(std::string_view relative);

// Creates the folder that will hold `relative` inside the run folder (the
// run folder's text as it stands, "/" and `parent_rel`); nothing to do for
// a bare file name or a leading separator only.
AppResult<void> ensure_run_dir_parent(domain::FileSystem& fs, std::string_view run_dir,
                                      std::string_view relative);

// The largest CLI configuration file read back from a run folder to merge.
inline constexpr std::size_t kCliConfigMaxBytes = std::size_t{1} << 20;

// A CLI's configuration file in the run folder, which the agent writes
// through the home it is pointed at: read beneath the run folder with no
// link followed, bounded by kCliConfigMaxBytes.
Result<std::string, domain::FsError> read_run_dir_config(domain::FileSystem& fs,
                                                         std::string_view run_dir,
                                                         std::string_view relative);

}  // namespace kavo::application
