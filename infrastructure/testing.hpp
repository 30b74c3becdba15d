// What the adapter tests share: the fake programs of testdata/ and a check
// that a process has really gone.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

#include "domain/ports/spawn_spec.hpp"
#include "domain/work/conversation.hpp"

namespace kavo::infrastructure::testing {

// A spec of a program and its arguments, nothing else set.
inline domain::SpawnSpec command(std::string program, std::vector<std::string> args = {},
                                 std::string cwd = "/", domain::EnvPairs env = {}) {
  domain::SpawnSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  spec.cwd = std::move(cwd);
  spec.env = std::move(env);
  return spec;
}

inline std::string testdata(const std::string& name) {
  return std::string(KAVO_TESTDATA_DIR) + "/" + name;
}

// Waits (bounded, a few seconds) until `pid` is gone or a zombie that no
// one of ours will reap; false when it still runs after that.
bool process_ends(pid_t pid);

// Waits (bounded, a few seconds) until `pid` has left /proc, zombie
// included; false when it is still there after that.
bool process_gone(pid_t pid);

// This process's children, zombies included. The cases of one test
// executable share a process, so a check that a call left no child
// compares with what was there before it.
std::set<pid_t> own_children();

// The processes with `argument` among their command-line arguments.
std::vector<pid_t> processes_with_argument(const std::string& argument);

// The text of a file, "" when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace kavo::infrastructure::testing
