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

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "domain/permission/sandbox.hpp"
#include "infrastructure/sandbox/private_folders.hpp"

namespace kavo::infrastructure {

// Makes, where missing, each shared folder of the plan's substitutes and
// its writable kept paths, opened without following a link beneath the
// shared folder's parent: a link there stops the launch with the path and
// the reason. For a child that gets no view, which still writes its kept
// folder. A shared file is not made.
Result<void, std::string> make_substitute_folders(const domain::SandboxPlan& plan);

class PrivateView {
 public:
  // Whether this kernel lets this process make a user and a mount
  // namespace of its own and bind in it; probed once, in a child.
  static bool available();

  // The binds of the plan's read-only trees that exist beneath its root,
  // of the write grants inside them, and of its carve-outs as they exist
  // now (a pattern's matches found by a walk that follows no link and
  // stops at a folder it cannot read), at the root and at every other
  // mount that shows the project. What cannot be opened beneath the root
  // without a link is refused, with the path and the reason.
  static Result<PrivateView, std::string> prepare(const domain::SandboxPlan& plan);

  // The read-only trees this view keeps by its mounts.
  const std::vector<std::string>& kept() const { return kept_; }
  // The carve-outs with nothing to carve now, each with why: left to the
  // agent program's own rules.
  const std::vector<std::string>& absent() const { return absent_; }
  // The other paths at which the project, or a part of it, is mounted.
  std::vector<std::string> aliases() const;
  bool empty() const {
    return binds_.empty() && covers_.empty() && substitutes_.empty() && folders_.empty() &&
           temp_.path.empty() && !runs_;
  }
  // The agent's temporary folder, a file system of its own in the view
  // (see SandboxPlan::temp); empty where it has none.
  const std::string& temp() const { return temp_.path; }
  // The folders of the user's programs it makes the agent's own.
  const PrivateFolders& folders() const { return folders_; }
  // The trees it hides, beneath the root, once each.
  std::vector<std::string> hidden() const;
  // Whether the view carves anything out, which must then be kept while
  // the child runs (see CoverKeeper).
  bool carves() const { return !covers_.empty(); }
  // Whether the view replaces the plan's shared folders by the agent's own.
  bool substitutes() const { return !substitutes_.empty(); }

  // In the child between fork and exec, before its Landlock rule set:
  // makes the namespace (unless the child was started in a user and mount
  // namespace of its own: `made`) and the binds. 0, or the errno of the
  // failed step with `*step` naming it. Async-signal-safe: it only reads
  // what `prepare` built, so a child that shares our memory may call it.
  int enter(const char** step, bool made = false) const noexcept;

  // In a process that has joined the child's user and mount namespaces:
  // places again each carve-out (and each folder above one) that is no
  // longer covered there, as it stands now, since the tree it stood on was
  // replaced. What is missing or a link is left. 0 or the errno of the
  // failed step; `*placed` counts the covers placed and `*last` names the
  // last. Async-signal-safe.
  int recover(const char** step, int* placed, const char** last) const noexcept;
  // In the same process: puts the agent's own file or folder back over
  // each shared one the user replaced since (saved by rename), the kept
  // paths with it; what is missing there, a link or of another kind is
  // left. 0 or the errno of the failed step; `*placed` counts what was put
  // back and `*last` names the last shared path. Async-signal-safe.
  int restore(const char** step, int* placed, const char** last) const noexcept;
  // Whether `recover` would find nothing to place, looked at from outside
  // through `view_root`, the child's root (its /proc/<pid>/root): no fork
  // into its namespaces is then needed. False where it cannot tell.
  bool stands_in(int view_root) const;

  // What the view places, for the log: its covers, guards, read-only
  // trees and replaced shared folders.
  std::string summary() const;

  // The project root this view was made for.
  const std::string& root() const { return root_; }
  // The folders whose entries, when replaced, uncover a carve-out or a
  // folder above one: each carve-out's parent and the folders above it,
  // beneath the root. Relative to it; "." for the root.
  std::vector<std::string> watched() const;
  // The names in `folder` (as `watched` gives it) whose replacement calls
  // for `recover`.
  std::vector<std::string> watched_names(const std::string& folder) const;
  // The folders (absolute) holding the shared folders it replaces, each
  // with the name there whose replacement calls for `restore`.
  std::vector<std::pair<std::string, std::string>> shared_names() const;

 private:
  struct Bind {
    std::string relative;  // beneath the root; never empty
    dev_t device = 0;
    ino_t inode = 0;
    bool read_only = false;
    bool folder = true;
  };
  // Where the project, or a part of it, is mounted: the root first, then
  // every other mount of the same file system that shows it.
  struct Base {
    std::string path;
    std::string offset;  // the part of the project shown there; empty: all
    dev_t device = 0;
    ino_t inode = 0;
    // In a folder made the agent's own and not bound back: not in its view.
    bool hidden = false;
  };
  enum class Kind : std::uint8_t {
    // A folder above a carve-out, bound over itself so that it cannot be
    // moved or removed while the cover below stands on it.
    Guard,
    // Bound read-only over itself.
    ReadOnly,
    // Hidden under an empty folder or file.
    Hide,
  };
  // A mount the view places: one per base that shows its path.
  struct Cover {
    std::string relative;  // beneath the project root; "." for the root
    std::string at;        // beneath its base; "." for the base itself
    std::string parent;    // the folder holding `at`; empty for the base itself
    std::size_t base = 0;
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;  // it existed when prepared: device and inode hold
    bool folder = false;
    Kind kind = Kind::Hide;
    std::string step;  // what a failure names, made before the fork
  };
  Result<void, std::string> add_carve_out(int root, const domain::CarveOut& carve);
  // `named`: a rule names this path itself, so a link there is refused.
  Result<void, std::string> add_cover(int root, const std::string& relative, bool hide, bool named,
                                      bool make_folder = false);
  Result<void, std::string> add_guards_and_bases(int root);
  // Mounts the covers in order. `again`: placing them anew in a running
  // child's namespace, where what already stands as a mount stays and a
  // path is covered as it is now.
  int carve(const int* bases, bool again, const char** step, int* placed,
            const char** last) const noexcept;

  // A path bound back from the shared folder into the replacement, as
  // both are when prepared.
  struct KeptBind {
    std::string source;  // absolute, links resolved
    dev_t source_device = 0;
    ino_t source_inode = 0;
    std::string mountpoint;  // `replacement/path`, beneath the root
    dev_t mountpoint_device = 0;
    ino_t mountpoint_inode = 0;
    bool folder = true;
    bool read_only = true;
  };
  // A shared folder (file) and its replacement as they are when prepared;
  // the mountpoints of the kept paths are made in the replacement.
  struct Substitution {
    std::string shared;  // links resolved
    dev_t device = 0;
    ino_t inode = 0;
    std::string replacement;  // beneath the root
    dev_t replacement_device = 0;
    ino_t replacement_inode = 0;
    bool file = false;
    std::vector<KeptBind> kept;
    std::string step;
  };
  Result<void, std::string> add_substitute(int root, const domain::Substitute& substitute);
  int substitute(int root, const char** step) const noexcept;
  std::vector<Substitution> substitutes_;
  // The fresh tmpfs over the temporary folder, mounted last: over its
  // writable bind, which would hide it, and whatever was carved in it, so
  // that nothing of the folder on the disk shows.
  int own_temp(int root, const char** step) const noexcept;

  // The temporary folder as it was when prepared, and the fresh tmpfs over it.
  struct Temp {
    std::string path;  // empty: none
    std::string relative;
    dev_t device = 0;
    ino_t inode = 0;
    std::string options;
    std::string step;
  };
  Temp temp_;

  // The folder of the project's run folders, shown holding the agent's own
  // alone: another agent's holds that agent's copy of the user's keys and
  // its transcripts.
  struct Runs {
    std::string folder;  // beneath the root
    dev_t folder_device = 0;
    ino_t folder_inode = 0;
    std::string own;  // its name there; empty when it has none yet
    dev_t own_device = 0;
    ino_t own_inode = 0;
    std::string step;
  };
  std::optional<Runs> runs_;
  int keep_runs_apart(int root, const char** step) const noexcept;

  PrivateFolders folders_;
  std::string root_;
  dev_t root_device_ = 0;
  ino_t root_inode_ = 0;
  std::string uid_map_;
  std::string gid_map_;
  // Read-only trees first, then the writable folders inside them.
  std::vector<Bind> binds_;
  std::vector<Base> bases_;
  // Shallowest first, so that a folder is bound before what lies in it.
  std::vector<Cover> covers_;
  std::vector<std::string> kept_;
  std::vector<std::string> absent_;
};

}  // namespace kavo::infrastructure
