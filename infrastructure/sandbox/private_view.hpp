// A confined child's own view of the file system: the plan's read-only
// trees (the project's `.kavoi/`) bound read-only over themselves in a
// private mount namespace, with the agent's own folders inside them bound
// writable again. Landlock alone cannot grant a writable tree minus one
// of its folders; with this view the project root is granted writing
// plainly and the kernel refuses writes into `.kavoi/` by the mount.
//
//   auto view = KAVO_TRY(PrivateView::prepare(plan));   // before fork
//   ...fork...
//   if (const int err = view->enter(&step); err != 0) _exit(127);  // child
//
// The namespace is an unprivileged user namespace that maps the user to
// itself, so nothing needs privileges; the view never reaches the rest of
// the system (the child's mounts are its own).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "domain/permission/sandbox.hpp"

namespace kavo::infrastructure {

class PrivateView {
 public:
  // Whether this kernel lets this process make a user and a mount
  // namespace of its own and bind in it; probed once, in a child.
  static bool available();

  // The binds of the plan's read-only trees that exist beneath its root,
  // and of the write grants inside them; an errno when one of them cannot
  // be opened without following a link.
  static Result<PrivateView, int> prepare(const domain::SandboxPlan& plan);

  // The read-only trees this view keeps by its mounts.
  const std::vector<std::string>& kept() const { return kept_; }
  bool empty() const { return binds_.empty(); }

  // In the child between fork and exec, before its Landlock rule set:
  // makes the namespace and the binds. 0, or the errno of the failed step
  // with `*step` naming it. Async-signal-safe: it only reads what
  // `prepare` built.
  int enter(const char** step) const noexcept;

 private:
  struct Bind {
    std::string relative;  // beneath the root; never empty
    dev_t device = 0;
    ino_t inode = 0;
    bool read_only = false;
  };
  std::string root_;
  dev_t root_device_ = 0;
  ino_t root_inode_ = 0;
  std::string uid_map_;
  std::string gid_map_;
  // Read-only trees first, then the writable folders inside them.
  std::vector<Bind> binds_;
  std::vector<std::string> kept_;
};

}  // namespace kavo::infrastructure
