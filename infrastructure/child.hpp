// What every adapter that starts a child process needs: the argument and
// environment vectors built in the parent (nothing may allocate between
// fork and exec), the program resolved on PATH, and the start itself.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"
#include "domain/ports/exit_status.hpp"
#include "domain/ports/spawn_spec.hpp"
#include "domain/work/conversation.hpp"

namespace kavo::infrastructure {

using kavo::UniqueFd;

// A NULL-terminated vector of C strings over texts it owns.
class CStringVector {
 public:
  explicit CStringVector(std::vector<std::string> texts);
  CStringVector(CStringVector&&) = default;
  CStringVector& operator=(CStringVector&&) = default;
  char* const* data() const { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// The program followed by its arguments.
CStringVector child_argv(const domain::SpawnSpec& spec);

// The process's own environment with `pairs` set on top, in order (a later
// pair for the same name wins). No variable is removed.
CStringVector child_environment(const domain::EnvPairs& pairs);
// The same for a child its sandbox plan confines: without the variables
// that lead to the user's display and SSH agent.
CStringVector child_environment(const domain::EnvPairs& pairs,
                                const std::optional<domain::SandboxPlan>& sandbox);

class ChildConfinement;

// A child started by fork, for what posix_spawn cannot do: entering a
// confinement between fork and exec. Everything is built before the fork.
struct ForkedChild {
  const char* path = nullptr;  // resolved: no search after the fork
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;  // none: the parent's
  // A stream given this is the parent's own.
  static constexpr int inherited = -2;
  // Standard input, output and error; -1 is /dev/null.
  int stdio[3] = {-1, -1, -1};
  // A terminal's slave: the child then leads a session of its own with it
  // as its controlling terminal and its standard input, output and error.
  int terminal = -1;
  // What it leads without a terminal: a process group of its own, so that
  // it can be ended with everything it started; a session; or nothing, in
  // ours.
  enum class Leads { group, session, nothing };
  Leads leads = Leads::group;
  const ChildConfinement* confinement = nullptr;
  // Unconfined: killed when the thread that starts it ends (our exit
  // included), and never started once that thread is gone. Only for a
  // child waited for on the thread that starts it.
  bool ends_with_us = false;
};

// The step of a failure to change to the child's working folder: the
// caller names the folder and the program.
inline constexpr char kWorkingFolderStep[] = "changing to the working folder";

// Why a forked child did not reach its program: the errno and, for a
// confinement, the step that failed.
struct ForkFailure {
  int error = 0;
  const char* step = nullptr;
  // The exec itself failed; `step` is then the program's path.
  bool exec = false;
  std::string text() const;
  bool in_working_folder() const { return step == kWorkingFolderStep; }
};

// Starts the child as `leads` says (leading a session with a terminal),
// with no signal blocked or ignored and the soft open-file limit we were
// started with, confined when asked, and answers once it has reached exec.
// Unconfined, it shares our memory until then rather than copying it.
Result<pid_t, ForkFailure> start_forked(const ForkedChild& child);

// `start_forked` for `program` found on our own PATH, as execvp would.
Result<pid_t, ForkFailure> start_found(std::string_view program, ForkedChild child);

// A child that has entered its confinement and waits, before exec, until
// it is released: whatever must stand before its program runs (what keeps
// its covers, what ends it with us) is made meanwhile. Dropped without a
// release, the child exits 127 without running anything and is reaped.
class HeldChild {
 public:
  HeldChild() = default;
  // `program`: what a failed exec names, where the report names nothing.
  HeldChild(pid_t pid, UniqueFd go, UniqueFd report, UniqueFd listener = {},
            const char* program = nullptr)
      : pid_(pid),
        go_(std::move(go)),
        report_(std::move(report)),
        listener_(std::move(listener)),
        program_(program) {}
  HeldChild(HeldChild&& other) noexcept { *this = std::move(other); }
  HeldChild& operator=(HeldChild&& other) noexcept;
  ~HeldChild();

  pid_t pid() const { return pid_; }
  // The listener of its seccomp filter, when its confinement has one: its
  // socket gate's (see socket_gate.hpp), to be answered before the
  // release or its every connect fails, or its tracker's (see
  // agent_holder.hpp).
  UniqueFd take_listener() { return std::move(listener_); }
  // Lets the program run; why it did not reach exec otherwise (the child
  // is then reaped).
  Result<pid_t, ForkFailure> release();

 private:
  void drop();
  pid_t pid_ = -1;
  UniqueFd go_;
  UniqueFd report_;
  UniqueFd listener_;
  const char* program_ = nullptr;
};

// As `start_forked`, but held once its confinement is entered; answers the
// failure of any step before that. Where the confinement has a held start,
// the child shares our memory until it becomes that program (a fork would
// copy our page tables, and its exec tear the copy down: milliseconds per
// hundred megabytes of ours), which then waits for the release.
Result<HeldChild, ForkFailure> start_held(const ForkedChild& child);

// How a child of ours ended: its wait status, or `lost` when someone else
// reaped it first (the orphan sweep), so that its status is gone.
struct ChildEnd {
  int wait_status = 0;
  bool lost = false;
  // The exit code when it exited; a lost status is flagged as such.
  domain::ExitStatus exit_status() const;
};

// Reaps the child when it has ended; none while it runs. Never blocks. A
// child reaped already counts as ended, so a loop waiting on it ends.
std::optional<ChildEnd> reap_if_ended(pid_t pid);

// Waits for the child to end and reaps it.
ChildEnd reap(pid_t pid);

// The text of an operating-system error number.
std::string errno_text(int error);

// The file to execute for `program`: itself when it holds a "/", else the
// first executable regular file of that name in a folder of `path`
// (":"-separated; an empty entry is the current folder). The errno of the
// failure otherwise.
Result<std::string, int> resolve_program(std::string_view program, std::string_view path);

}  // namespace kavo::infrastructure
