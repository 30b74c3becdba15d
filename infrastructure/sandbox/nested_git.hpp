// Repositories an agent makes inside its project that the user's git at
// the project's root then runs: git recurses into every populated gitlink
// of the index (`git status` runs git there, with that repository's
// configuration), and a confined agent may write the index and make a
// `.git` wherever it may write. Those that stood before the agent started
// are kept read-only (see run_later.hpp); the others are looked at while it
// runs and once it has ended, and each that would run something of its
// own is told.
//
//   auto watch = NestedGitWatch::start(root, kept, tell);
//   ...                                  // reported as they appear
//   watch.reset();                       // looked at once more, then stops
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace kavo::infrastructure {

// Past it an index is not read.
inline constexpr std::size_t kMaxIndexBytes = std::size_t{64} << 20;

// The paths of the gitlinks (mode 160000) of an index file's bytes, of any
// version git writes (2 to 4, SHA-1 or SHA-256). Why not for bytes that are
// no index, or one split over a shared index.
Result<std::vector<std::string>, std::string> gitlinks_in(std::string_view index);

// The first setting of a git configuration file's text that makes git run
// a program or read another file (`core.fsmonitor`, `alias.*`,
// `include.path`, a filter's `clean`...), as `section.key`; none when it
// sets none.
std::optional<std::string> what_config_runs(std::string_view config);

// For each gitlink of the project's index (and of the indexes git recurses
// into from there) whose repository would run something when git recurses
// into it, a line naming its path and what it runs. Those in `kept` (paths
// relative to the root) are the user's, kept read-only: only their own
// gitlinks are looked at.
std::vector<std::string> repositories_git_runs(const std::string& root,
                                               const std::vector<std::string>& kept);

class NestedGitWatch {
 public:
  using Tell = std::function<void(const std::string& text)>;

  // Looks at the project now and each time its git folder, or a gitlink's
  // folder or git folder, changes; each finding is logged and told once.
  // Where inotify gives no instance (logged) it is looked at as it ends
  // only.
  // A folder to watch, and the names in it whose change matters (none:
  // any).
  struct Watched {
    std::string folder;
    std::vector<std::string> names;
  };

  static std::unique_ptr<NestedGitWatch> start(std::string root, std::vector<std::string> kept,
                                               Tell tell = {});
  // Looks once more, then stops.
  ~NestedGitWatch();
  NestedGitWatch(const NestedGitWatch&) = delete;
  NestedGitWatch& operator=(const NestedGitWatch&) = delete;

 private:
  NestedGitWatch(std::string root, std::vector<std::string> kept, Tell tell);
  void run();
  // Looks and reports what is new; the folders to watch for what is next.
  std::vector<Watched> look();
  // Waits for a change that matters in the watched folders; false once
  // stopped.
  bool wait_for_change(int inotify, const std::map<int, std::vector<std::string>>& names);

  const std::string root_;
  const std::vector<std::string> kept_;
  const Tell tell_;
  std::vector<std::string> told_;
  UniqueFd stop_;
  std::optional<std::jthread> thread_;
};

}  // namespace kavo::infrastructure
