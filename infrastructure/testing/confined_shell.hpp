// A program (a shell) run confined by a plan, as a launch confines an agent: what it
// printed, its errors after, or why it did not start.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "domain/permission/sandbox.hpp"
#include "infrastructure/pty.hpp"
#include "infrastructure/sandbox/landlock.hpp"
#include "infrastructure/session/process.hpp"

namespace kavo::infrastructure::testing {

// `program` with `args`, confined by `plan` in `cwd`.
inline std::string confined_run(const domain::SandboxPlan& plan, const std::string& cwd,
                                const std::string& program, std::vector<std::string> args,
                                bool private_view = true, bool socket_gate = true) {
  SpawnLine line;
  line.program = program;
  line.args = std::move(args);
  line.cwd = cwd;
  line.sandbox = plan;
  ChildOptions options;
  options.null_stdin = true;
  options.keep_stderr = true;
  auto ran = run_child(line, options, std::make_shared<LandlockSandbox>(private_view, socket_gate));
  if (!ran) return "NOT STARTED: " + ran.error().message() + "\n";
  std::string out;
  for (const std::string& l : ran->lines) out += l + "\n";
  return out + ran->stderr_text;
}

inline std::string confined_shell(const domain::SandboxPlan& plan, const std::string& cwd,
                                  const std::string& script, bool private_view = true) {
  return confined_run(plan, cwd, "/bin/sh", {"-c", script}, private_view);
}

// What `spec` printed in a terminal of `pty` until it ended, or why it did
// not start; its terminal is let go after (as the sweep does for one that
// ended by itself) when `let_go`. Its scrollback is taken with the stream:
// a program that prints at once may have printed before we look.
inline std::string terminal_output(PtyAdapter& pty, const domain::SpawnSpec& spec,
                                   bool let_go = false) {
  auto id = pty.spawn(spec, 24, 80);
  if (!id) return "NOT STARTED: " + id.error().message();
  std::string out;
  if (auto attached = pty.attach_output(*id)) {
    out.assign(attached->scrollback.begin(), attached->scrollback.end());
    while (auto chunk = attached->output->next()) out.append(chunk->begin(), chunk->end());
  }
  (void)pty.wait(*id);
  if (let_go) pty.let_go(*id);
  return out;
}

}  // namespace kavo::infrastructure::testing
