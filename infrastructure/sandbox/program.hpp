// What a child needs of the machine to start the program it runs under a
// plan that restricts reading: the program's installed package, its
// interpreter, Kavo's own folder and the parts of the system a runtime
// reads to size itself.
#pragma once

#include <string>
#include <string_view>

#include "domain/permission/sandbox.hpp"

namespace kavo::infrastructure {

// The plan of a child that runs `program` (as resolved on the search path),
// readable and executable where it must be for the child to start. A plan
// that restricts anything has the trees below in `program_trees`, bound
// back read-only where they lie in a folder its view makes its own; one
// that restricts reading is also granted them, read:
//   - the program's tree, links followed: for a program inside an npm
//     install, the outermost `node_modules` of its real path, where its
//     dependencies and its platform package (`@openai/codex-linux-x64`)
//     lie; otherwise the folder of the program;
//   - the tree of the interpreter its first line names
//     ("#!/usr/bin/env node" looked up on `search_path`): the folder above
//     its `bin`, or its own folder;
//   - the folder of this executable, which the agents' bridge back to Kavo
//     runs;
//   - `kRuntimeReads`.
// No tree derived from the program is ever `/`, the user's home or a
// folder above it: those fall back to the program's own folder.
domain::SandboxPlan with_program(domain::SandboxPlan plan, const std::string& program,
                                 std::string_view search_path);

// What a runtime reads of the system as it starts. `/proc` whole: the
// child's own `/proc/self` is a folder that does not exist before the
// child, and Landlock keeps another process's private entries (environ,
// mem, fd) from a sandboxed one. The control groups, the CPUs online and
// the huge-page setting size a runtime's heap and threads (Bun aborts
// without `/proc`; Codex and Node read the same).
inline constexpr std::string_view kRuntimeReads[] = {"/proc",
                                                     "/sys/fs/cgroup",
                                                     "/sys/devices/system/cpu",
                                                     "/sys/kernel/mm/transparent_hugepage",
                                                     "/dev/urandom",
                                                     "/dev/random"};

}  // namespace kavo::infrastructure
