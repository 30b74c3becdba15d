// A confined child's own view of the file system: the plan's read-only
// trees (the project's `.kavoi/`) bound read-only over themselves in a
// private mount namespace, with the agent's own folders inside them bound
// writable again, and what its deny rules name carved out: a read-denied
// tree covered by an empty read-only folder (a file by an empty file), a
// write-denied one bound read-only over itself. Landlock alone cannot
// grant a tree minus one of its folders; with this view the grants stay
// whole and the mounts take out exactly the denied trees.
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

// Makes, where missing, each shared folder of the plan's substitutes and
// its kept folder, opened without following a link beneath the shared
// folder's parent: a link there stops the launch with the path and the
// reason. For a child that gets no view, which still writes its kept folder.
Result<void, std::string> make_substitute_folders(const domain::SandboxPlan& plan);

class PrivateView {
 public:
  // Whether this kernel lets this process make a user and a mount
  // namespace of its own and bind in it; probed once, in a child.
  static bool available();

  // The binds of the plan's read-only trees that exist beneath its root,
  // of the write grants inside them, and of its carve-outs as they exist
  // now (a pattern's matches found by a walk that follows no link). What
  // cannot be opened beneath the root without a link is refused, with the
  // path and the reason.
  static Result<PrivateView, std::string> prepare(const domain::SandboxPlan& plan);

  // The read-only trees this view keeps by its mounts.
  const std::vector<std::string>& kept() const { return kept_; }
  // The carve-outs with nothing to carve now, each with why: left to the
  // agent program's own rules.
  const std::vector<std::string>& absent() const { return absent_; }
  bool empty() const { return binds_.empty() && covers_.empty() && substitutes_.empty(); }
  // Whether the view replaces the plan's shared folders by the agent's own.
  bool substitutes() const { return !substitutes_.empty(); }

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
  // A carve-out as it exists: hidden under an empty folder or file, or
  // bound read-only over itself.
  struct Cover {
    std::string relative;  // beneath the root; "." for the root itself
    dev_t device = 0;
    ino_t inode = 0;
    bool folder = false;
    bool hide = false;
    std::string step;  // what a failure names, made before the fork
  };
  Result<void, std::string> add_carve_out(int root, const domain::CarveOut& carve);
  // `named`: a rule names this path itself, so a link there is refused.
  Result<void, std::string> add_cover(int root, const std::string& relative, bool hide, bool named);
  int carve(int root, const char** step) const noexcept;

  // A shared folder and its replacement as they are when prepared; the
  // kept folder and the replacement's folder for it are made where missing.
  struct Substitution {
    std::string parent;  // the shared folder's, links resolved
    dev_t parent_device = 0;
    ino_t parent_inode = 0;
    std::string name;  // the shared folder's
    dev_t device = 0;
    ino_t inode = 0;
    std::string replacement;  // beneath the root
    dev_t replacement_device = 0;
    ino_t replacement_inode = 0;
    std::string kept;  // beneath both; empty for none
    dev_t kept_device = 0;
    ino_t kept_inode = 0;
    std::string mountpoint;  // `replacement/kept`, beneath the root
    dev_t mountpoint_device = 0;
    ino_t mountpoint_inode = 0;
    std::string step;
  };
  Result<void, std::string> add_substitute(int root, const domain::Substitute& substitute);
  int substitute(int root, const char** step) const noexcept;
  std::vector<Substitution> substitutes_;

  std::string uid_map_;
  std::string gid_map_;
  // Read-only trees first, then the writable folders inside them.
  std::vector<Bind> binds_;
  std::vector<Cover> covers_;
  std::vector<std::string> kept_;
  std::vector<std::string> absent_;
};

}  // namespace kavo::infrastructure
