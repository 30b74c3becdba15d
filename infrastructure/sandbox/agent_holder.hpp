// Ties a confined agent's life to ours. A small process of ours, in a
// session of its own, holds the agent's mount namespace and waits on a pipe
// whose writing end only we hold; when it reads the end (we end the agent,
// or we died, a crash included) it kills every process in that namespace,
// again until none is left, then exits. An agent whose own program has
// ended may have left a daemon meant to outlive it (Codex's): let go with
// `linger`, the holder stays until the namespace is empty, or until we die,
// which still ends all of it. Whatever the agent
// started, `nohup` and `setsid` included, lives in that namespace: a nested
// one is refused it (see namespace_filter.hpp).
//
//   auto holder = AgentHolder::start(pid);  // the child held before exec
//   ...
//   holder.reset();                         // all of it ends
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace kavo::infrastructure {

class AgentHolder {
 public:
  // None when the child shares our mount namespace: there is nothing to
  // tell its processes from ours by. Why not otherwise.
  static Result<std::unique_ptr<AgentHolder>, std::string> start(pid_t child);
  // Every process of the agent is ended, and the holder reaped; after
  // `linger`, nothing.
  ~AgentHolder();
  // Lets the agent go without ending what it left running: the holder
  // exits once nothing runs in the namespace any more (the orphan sweep
  // reaps it), or ends it all when we die.
  void linger();
  AgentHolder(const AgentHolder&) = delete;
  AgentHolder& operator=(const AgentHolder&) = delete;

  pid_t pid() const { return pid_; }

 private:
  AgentHolder(pid_t pid, UniqueFd pidfd, UniqueFd release)
      : pid_(pid), pidfd_(std::move(pidfd)), release_(std::move(release)) {}
  pid_t pid_;
  UniqueFd pidfd_;
  UniqueFd release_;
  bool lingering_ = false;
};

// Kills every process but the caller whose mount namespace is the one
// `mount_ns` (a descriptor of it) names, again until a pass finds none.
// Async-signal-safe.
void end_mount_namespace(int mount_ns) noexcept;

}  // namespace kavo::infrastructure
