// Ties a confined agent's life to ours. A small program of ours
// (kavo_holder), started by exec so that it holds none of our memory, in
// a session of its own, holds the agent's mount namespace and waits on a
// socket whose other end only we hold; at its end (we end the agent, or
// we died, a crash included) it kills every process in that namespace,
// again until the agent's tracker says none is left: every process and
// thread the agent starts carries a seccomp filter it cannot shed, whose
// listener hangs up once the last of them is gone, so that neither a
// chain of forks nor a first thread that exited while others run outlives
// it. Where Landlock scopes signals, the agent's ender (see
// holder/held_start.hpp), a process of a domain around the agent's, kills
// all of it at once first: a look at /proc alone can trail a chain of
// forks. An agent whose own program has ended may have left a daemon meant
// to outlive it (Codex's): let go with `linger`, the holder exits by
// itself once the tracker says nothing is left (it is told, it does not
// look), and still ends all of it when dropped or when we die. Whatever
// the agent started, `nohup` and `setsid` included, lives in that
// namespace: a nested one is refused it (see namespace_filter.hpp).
//
//   // the child, before exec:  int tracker = install_agent_tracker();
//   auto holder = AgentHolder::start(pid, std::move(tracker));
//   ...
//   holder.reset();  // all of it ends
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace kavo::infrastructure {

// Binds a filter that lets every call pass to the calling process and all
// it starts afterwards (no new privileges is set first): its listener,
// close-on-exec, is the agent's tracker; or -errno. A process carries one
// listener at most: the socket gate's serves where it has one.
// Async-signal-safe.
int install_agent_tracker() noexcept;

// The holder program: beside our own executable when installed; the
// tests' and the benchmarks' executables find the one the build made. Why
// not otherwise.
Result<std::string, std::string> holder_program();

class AgentHolder {
 public:
  // None when the child shares our mount namespace: there is nothing to
  // tell its processes from ours by. `tracker`: the child's, a copy of it
  // (none: the holder counts what a look at /proc finds). `ender`: the
  // word socket to the child's ender, none where it has none (taken only
  // with a tracker). Why not otherwise: the launch stops.
  static Result<std::unique_ptr<AgentHolder>, std::string> start(pid_t child,
                                                                 UniqueFd tracker = {},
                                                                 UniqueFd ender = {});
  // The same in two steps, so that the holder starts while the child is
  // still being made: a holder holding nothing yet, then given the child
  // (false: no holder is needed, as above; drop it).
  static Result<std::unique_ptr<AgentHolder>, std::string> spawn();
  Result<bool, std::string> attach(pid_t child, UniqueFd tracker = {}, UniqueFd ender = {});
  // Every process of the agent is ended once this returns; the holder
  // goes on alone while ended ones are still counted.
  ~AgentHolder();
  // Lets the agent go without ending what it left running: the holder
  // exits by itself once nothing of it runs any more.
  void linger();
  // Readable once the holder has exited.
  int pidfd() const { return pidfd_.get(); }
  pid_t pid() const { return pid_; }
  AgentHolder(const AgentHolder&) = delete;
  AgentHolder& operator=(const AgentHolder&) = delete;

 private:
  AgentHolder(pid_t pid, UniqueFd pidfd, UniqueFd release, std::string program)
      : pid_(pid),
        pidfd_(std::move(pidfd)),
        release_(std::move(release)),
        program_(std::move(program)) {}
  pid_t pid_;
  UniqueFd pidfd_;
  UniqueFd release_;
  std::string program_;
  bool lingering_ = false;
};

// Kills every process but the caller whose mount namespace is the one
// `mount_ns` (a descriptor of it) names, again until a pass finds none.
// Async-signal-safe.
void end_mount_namespace(int mount_ns) noexcept;

}  // namespace kavo::infrastructure
