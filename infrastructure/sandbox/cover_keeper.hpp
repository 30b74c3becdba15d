// Keeps a confined child's carve-outs covered while it runs. A cover is a
// mount on the entry that stood at a denied path when the child started;
// when the user replaces that entry (an editor saving by rename, a
// checkout, a folder removed and made again), the kernel takes the mount
// away with it in every namespace but the one it was replaced from, and
// the child would read the new entry. The keeper watches the folders that
// hold the covers and, when one of the names it keeps changes there, joins
// the child's namespaces in a short-lived process of its own (the user owns
// them) and places the covers again, as the entries stand now. The agent's
// own copies of the user's shared state (~/.claude, ~/.claude.json) are
// kept the same way: put back over the user's entry saved by rename.
//
//   auto keeper = CoverKeeper::start(view, pid);  // the child held before exec
//   ...                                           // stops with the child
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "infrastructure/sandbox/private_view.hpp"

namespace kavo::infrastructure {

class CoverKeeper {
 public:
  // Told why the covers can no longer be kept (a folder that cannot be
  // watched) as the agent is ended for it.
  using Lost = std::function<void(const std::string& reason)>;

  // None when the view carves nothing, when the child has ended already
  // (silent) or the kernel gives no mount ids (logged). Why not when the
  // child's namespaces cannot be opened, or inotify gives no instance or
  // no watch of a folder: no covers are left that nobody keeps. It keeps
  // the covers until it is destroyed, which its owner does once the child
  // and all it left running have ended; a watch it cannot add meanwhile
  // ends every process in the child's namespace, logged and told `lost`,
  // as does a process it cannot make to place a cover again.
  static Result<std::unique_ptr<CoverKeeper>, std::string> start(const PrivateView& view,
                                                                  pid_t child, Lost lost = {});
  ~CoverKeeper();
  CoverKeeper(const CoverKeeper&) = delete;
  CoverKeeper& operator=(const CoverKeeper&) = delete;

  // The covers placed again so far.
  std::uint64_t placed() const;
  // Waits until more than `than` covers have been placed again or `within`
  // has passed; answers `placed()`.
  std::uint64_t wait_placed(std::uint64_t than, std::chrono::milliseconds within) const;

 private:
  CoverKeeper(PrivateView view, UniqueFd user, UniqueFd mounts, UniqueFd view_root, Lost lost);
  void run();
  // Watches each folder, as it stands now, that holds a kept name; why a
  // folder that stands cannot be watched.
  std::optional<std::string> rewatch();
  // Ends the agent whose covers can no longer be kept.
  void give_up(const std::string& reason);
  // Places again, in the child's view, each cover that no longer stands;
  // joins its namespaces for it only when one does not. Why the covers
  // can no longer be kept, when nothing can be made to place them.
  std::optional<std::string> cover_again();

  const PrivateView view_;
  const Lost lost_;
  UniqueFd user_ns_;
  UniqueFd mount_ns_;
  // The child's root, through which what stands in its view is looked at
  // before any process joins it.
  UniqueFd view_root_;
  UniqueFd inotify_;
  UniqueFd stop_;
  UniqueFd root_;
  struct Watch {
    int wd = -1;
    std::string folder;
    std::vector<std::string> names;
  };
  std::vector<Watch> watches_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t placed_ = 0;
  bool ended_ = false;
  // What was lost is the agent's own copy of shared state, not a cover.
  bool lost_copies_ = false;
  std::thread thread_;
};

}  // namespace kavo::infrastructure
