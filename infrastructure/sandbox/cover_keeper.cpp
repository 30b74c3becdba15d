#include "infrastructure/sandbox/cover_keeper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "diag/diag.hpp"
#include "infrastructure/child.hpp"
#include "infrastructure/fs/beneath.hpp"
#include "infrastructure/sandbox/agent_holder.hpp"

namespace kavo::infrastructure {

namespace {

constexpr long kPidfdOpen = 434;
constexpr unsigned kStatxMountId = 0x1000;

constexpr std::uint32_t kEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// What the process that joins the child's namespaces reports.
struct Report {
  int error = 0;
  int placed = 0;
  char step[256] = {};
  char last[256] = {};
  int restore_error = 0;
  int restored = 0;
  char restore_step[256] = {};
  char restored_last[256] = {};
};

void copy_text(char (&to)[256], const char* from) {
  std::size_t n = 0;
  if (from != nullptr)
    for (; from[n] != '\0' && n + 1 < sizeof to; ++n) to[n] = from[n];
  to[n] = '\0';
}

}  // namespace

Result<std::unique_ptr<CoverKeeper>, std::string> CoverKeeper::start(const PrivateView& view,
                                                                     pid_t child, Lost lost) {
  if (!view.carves() && !view.substitutes()) return std::unique_ptr<CoverKeeper>();
  // Whether a cover stands is told by mount ids, which older kernels do
  // not give: covers placed again and again would pile up.
  struct statx sx {};
  if (::statx(AT_FDCWD, "/", 0, kStatxMountId, &sx) != 0 || (sx.stx_mask & kStatxMountId) == 0) {
    diag::diag("[sandbox] this kernel gives no mount ids: a denied path of " + view.root() +
               " that the user replaces while the agent runs stays uncovered in its view");
    return std::unique_ptr<CoverKeeper>();
  }
  const std::string cannot = "cannot keep the deny rules' covers of " + view.root() + ": ";
  // The pidfd first: once it is held, the namespaces opened next are the
  // child's if it has not ended meanwhile.
  UniqueFd pidfd(static_cast<int>(::syscall(kPidfdOpen, child, 0)));
  const std::string ns = "/proc/" + std::to_string(child) + "/ns/";
  UniqueFd user(::open((ns + "user").c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd mounts(::open((ns + "mnt").c_str(), O_RDONLY | O_CLOEXEC));
  // Looked through, never read: a root that cannot be opened leaves each
  // look to a process that joins the namespaces, as before.
  UniqueFd view_root(::open(("/proc/" + std::to_string(child) + "/root").c_str(),
                            O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!user || !mounts) {
    // An agent that has ended leaves nothing to keep.
    if (errno == ENOENT || errno == ESRCH) return std::unique_ptr<CoverKeeper>();
    return std::unexpected(cannot + "its namespaces: " + errno_text(errno));
  }
  if (pidfd) {
    pollfd p{pidfd.get(), POLLIN, 0};
    if (::poll(&p, 1, 0) == 1) return std::unique_ptr<CoverKeeper>();  // ended already
  }
  // What the child left running stays in its namespaces after it: the
  // keeper goes on until its owner, who ends them all, ends it.
  std::unique_ptr<CoverKeeper> keeper(
      new CoverKeeper(view, std::move(user), std::move(mounts), std::move(view_root), std::move(lost)));
  if (!keeper->inotify_) return std::unexpected(cannot + "inotify: " + errno_text(errno));
  if (!keeper->stop_ || !keeper->root_) return std::unexpected(cannot + errno_text(errno));
  if (auto refused = keeper->rewatch()) return std::unexpected(cannot + *refused);
  // At the user's process limit there is no thread to be had: the launch
  // stops and says so.
  try {
    keeper->thread_ = std::thread([k = keeper.get()] { k->run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(cannot + "a thread for it: " + errno_text(e.code().value()));
  }
  return keeper;
}

CoverKeeper::CoverKeeper(PrivateView view, UniqueFd user, UniqueFd mounts, UniqueFd view_root,
                         Lost lost)
    : view_(std::move(view)),
      lost_(std::move(lost)),
      user_ns_(std::move(user)),
      mount_ns_(std::move(mounts)),
      view_root_(std::move(view_root)),
      inotify_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
      stop_(::eventfd(0, EFD_CLOEXEC)) {
  if (auto root = beneath::open_root(view_.root())) root_ = std::move(*root);
}

CoverKeeper::~CoverKeeper() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(stop_.get(), &one, sizeof one);
    thread_.join();
  }
}

std::uint64_t CoverKeeper::placed() const {
  std::lock_guard lock(mutex_);
  return placed_;
}

std::uint64_t CoverKeeper::wait_placed(std::uint64_t than, std::chrono::milliseconds within) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, within, [&] { return placed_ > than || ended_; });
  return placed_;
}

std::optional<std::string> CoverKeeper::rewatch() {
  std::vector<Watch> old = std::move(watches_);
  watches_.clear();
  std::optional<std::string> refused;
  for (const std::string& folder : view_.watched()) {
    // Opened beneath the root with no link followed: a folder the agent
    // turned into a link is not watched through it.
    auto fd = beneath::open(root_.get(), folder == "." ? "" : folder, O_PATH | O_DIRECTORY);
    if (!fd) continue;
    const std::string path = "/proc/self/fd/" + std::to_string(fd->get());
    const int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), kEvents);
    if (wd < 0) {
      // Gone since it was opened: as if it had not been there.
      if (errno == ENOENT) continue;
      if (!refused) refused = "watching " + folder + ": " + errno_text(errno);
      continue;
    }
    watches_.push_back({wd, folder, view_.watched_names(folder)});
  }
  // The user's own folders, outside what the agent writes.
  for (const auto& [folder, name] : view_.shared_names()) {
    const int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), kEvents);
    if (wd < 0) {
      if (errno == ENOENT) continue;
      if (!refused) refused = "watching " + folder + ": " + errno_text(errno);
      continue;
    }
    const auto same = std::find_if(watches_.begin(), watches_.end(),
                                   [&](const Watch& w) { return w.wd == wd; });
    if (same != watches_.end()) same->names.push_back(name);
    else watches_.push_back({wd, folder, {name}});
  }
  // A folder no longer there, or replaced, is watched no more.
  for (const Watch& w : old)
    if (std::none_of(watches_.begin(), watches_.end(), [&](const Watch& n) { return n.wd == w.wd; }))
      ::inotify_rm_watch(inotify_.get(), w.wd);
  return refused;
}

void CoverKeeper::give_up(const std::string& reason) {
  const std::string what = !lost_copies_ && view_.carves()
                               ? "its deny rules' covers of " + view_.root()
                               : "its own copies of the user's shared state";
  const std::string said = "the agent is ended: " + what + " can no longer be kept: " + reason;
  diag::diag("[sandbox] " + said);
  if (lost_) lost_(said);
  end_mount_namespace(mount_ns_.get());
}

std::optional<std::string> CoverKeeper::cover_again() {
  // A fork of ours costs what we hold; most looks find every cover in place.
  if (view_root_ && view_.stands_in(view_root_.get())) return std::nullopt;
  const auto began = std::chrono::steady_clock::now();
  // Neither a pipe nor a process to place them with (the agent can use up
  // the user's): an uncovered path is not left to it.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "a pipe to place them with: " + errno_text(errno);
  UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return "a process to place them with: " + errno_text(errno);
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    Report report;
    const char* step = "joining the agent's user namespace";
    const char* last = nullptr;
    if (::setns(user_ns_.get(), CLONE_NEWUSER) != 0) {
      report.error = errno;
    } else if (step = "joining the agent's mount namespace";
               ::setns(mount_ns_.get(), CLONE_NEWNS) != 0) {
      report.error = errno;
    } else {
      report.error = view_.recover(&step, &report.placed, &last);
      const char* restore_step = "";
      const char* restored_last = nullptr;
      report.restore_error = view_.restore(&restore_step, &report.restored, &restored_last);
      copy_text(report.restore_step, restore_step);
      copy_text(report.restored_last, restored_last);
    }
    copy_text(report.step, step);
    copy_text(report.last, last);
    (void)!::write(write_end.get(), &report, sizeof report);
    ::_exit(0);
  }
  write_end.reset();
  Report report;
  ssize_t got;
  while ((got = ::read(read_end.get(), &report, sizeof report)) < 0 && errno == EINTR) {
  }
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (got != static_cast<ssize_t>(sizeof report)) return std::nullopt;
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - began);
  if (report.placed > 0) {
    diag::diag("[sandbox] a denied path of " + view_.root() +
               " was replaced while the agent runs: covered again in its view (" +
               std::to_string(report.placed) + ", the last " + report.last + ", in " +
               std::to_string(took.count() / 1000.0) + " ms)");
    std::lock_guard lock(mutex_);
    placed_ += static_cast<std::uint64_t>(report.placed);
    changed_.notify_all();
  }
  if (report.error != 0)
    diag::diag("[sandbox] cannot cover again in the agent's view of " + view_.root() + ": " +
               std::string(report.step) + ": " + errno_text(report.error));
  if (report.restored > 0) {
    diag::diag("[sandbox] the user's " + std::string(report.restored_last) +
               " was replaced while the agent runs: its own put back in its view (" +
               std::to_string(report.restored) + ", in " + std::to_string(took.count() / 1000.0) +
               " ms)");
    std::lock_guard lock(mutex_);
    placed_ += static_cast<std::uint64_t>(report.restored);
    changed_.notify_all();
  }
  // Left standing, the user's own would be the agent's to read.
  if (report.restore_error != 0) {
    lost_copies_ = true;
    return std::string(report.restore_step) + ": " + errno_text(report.restore_error);
  }
  return std::nullopt;
}

void CoverKeeper::run() {
  // Anything replaced between the child's start and the first watch.
  std::optional<std::string> lost = cover_again();
  const std::vector<std::string> folders = view_.watched();
  alignas(inotify_event) char buffer[16384];
  while (!lost) {
    pollfd polled[2] = {{inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(polled, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (polled[1].revents != 0) break;
    bool kept_name = false;
    bool rewatch_needed = false;
    for (;;) {
      const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) != 0) {
          rewatch_needed = kept_name = true;
          continue;
        }
        if (event->len == 0) continue;
        const std::string_view name(event->name);
        for (const Watch& w : watches_) {
          if (w.wd != event->wd ||
              std::find(w.names.begin(), w.names.end(), name) == w.names.end())
            continue;
          kept_name = true;
          // A folder on the way replaced: what is made in the new one
          // before it is watched is caught by a second pass.
          const std::string path = w.folder == "." ? std::string(name) : w.folder + "/" + std::string(name);
          if (std::find(folders.begin(), folders.end(), path) != folders.end()) rewatch_needed = true;
        }
      }
    }
    if (!kept_name) continue;
    lost = cover_again();
    if (!lost && rewatch_needed) {
      lost = rewatch();
      if (!lost) lost = cover_again();
    }
  }
  if (lost) give_up(*lost);
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

}  // namespace kavo::infrastructure
