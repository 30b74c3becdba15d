// The folders where the user's programs listen on named sockets (`/tmp`,
// `/var/tmp`, the runtime folder), each replaced in a confined child's
// mount namespace by an empty one of its own, with only what the agent
// needs bound back in at its path: the project and the plan's other
// grants that lie there, and read-only the shared folders' parents, Kavo's
// own socket folders and the program's trees.
// Docker's socket, wherever it is, is covered by an empty file, and what
// the user's programs run later from outside the project is bound
// read-only over itself.
//
//   auto folders = KAVO_TRY(PrivateFolders::prepare(plan));  // before fork
//   ...in the child, in its own user and mount namespace...
//   if (const int err = folders.enter(&step); err != 0) _exit(127);
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/result.hpp"
#include "domain/permission/sandbox.hpp"

namespace kavo::infrastructure {

class PrivateFolders {
 public:
  // The plan's private folders that exist, links resolved, and what is
  // bound back into them as it is now. A folder that cannot be looked at
  // is refused with its path and the reason.
  static Result<PrivateFolders, std::string> prepare(const domain::SandboxPlan& plan);

  bool empty() const { return folders_.empty() && sealed_.empty() && kept_.empty(); }
  // The folders made private, links resolved.
  std::vector<std::string> folders() const;
  // What is bound back into them, links resolved.
  std::vector<std::string> bound_back() const;
  // What of that is bound back writable (the project, the plan's write
  // grants); the rest is bound read-only.
  std::vector<std::string> bound_back_writable() const;

  // In the child, in its own mount namespace, before the view's other
  // mounts: what it binds back is opened first, then each folder is
  // replaced (one inside another within the other's fresh folder) and it
  // is bound back. 0, or the errno of the failed step with `*step` naming
  // it. Async-signal-safe.
  int enter(const char** step) const noexcept;

 private:
  // A folder made where the real one stands, with its mode.
  struct Made {
    std::string path;
    mode_t mode = 0;
  };
  struct Folder {
    std::string path;
    std::string options;
    // Inside another private folder: the folders between, made first.
    std::vector<Made> above;
    mode_t mode = 0;
    bool nested = false;
    std::string step;
  };
  struct Back {
    std::string path;  // links resolved
    dev_t device = 0;
    ino_t inode = 0;
    bool folder = false;
    bool writable = false;
    // The folders above it within its private folder, shallowest first.
    std::vector<Made> above;
    std::string step;
  };
  struct Seal {
    std::string path;
    std::string step;
  };
  struct Kept {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    bool folder = false;
    std::string step;
  };
  std::vector<Kept> kept_;
  // Shallowest first.
  std::vector<Folder> folders_;
  std::vector<Back> backs_;
  std::vector<Seal> sealed_;
  // The empty file bound over the sealed sockets, made for a moment in
  // the first private folder.
  std::string blank_;
};

}  // namespace kavo::infrastructure
