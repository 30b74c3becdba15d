// Ports to the operating system's basic services: the clock, identifiers,
// the in-process event bus, delayed tasks, the file system, per-document
// read/write guards, git repositories and remote hosts.
//
// Every implementation may be called from several threads at once. The
// file-system, guard and git operations block the calling thread (run
// them on a worker thread); the others return at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "base/uuid.hpp"
#include "domain/ids.hpp"
#include "domain/ports/stream.hpp"

namespace kavo::domain {

struct DomainEvent;
class ProjectPath;

// The error of the file-system port. `Io` carries the path, ": " and the
// system error's text. A missing path is `NotFound`, a refusal
// `PermissionDenied`, every other failure `Io`.
struct FsError {
  struct NotFound {
    static constexpr std::string_view kText = "path not found: {}";
    std::string path;
  };
  struct PermissionDenied {
    static constexpr std::string_view kText = "permission denied: {}";
    std::string path;
  };
  struct Io {
    static constexpr std::string_view kText = "filesystem io failed: {}";
    std::string path;
  };
  KAVO_ERROR_ENUM(FsError, NotFound, PermissionDenied, Io);
};

// The error of the git port.
struct GitError {
  struct RepositoryNotFound {
    static constexpr std::string_view kText = "git repository not found";
  };
  struct Operation {
    static constexpr std::string_view kText = "git operation failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(GitError, RepositoryNotFound, Operation);
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch of the wall clock; 0 when the clock is
  // set before the epoch.
  virtual std::int64_t now_millis() = 0;
};

class IdGenerator {
 public:
  virtual ~IdGenerator() = default;
  // A fresh random version 4 UUID.
  virtual Uuid new_uuid() = 0;
};

using EventStream = Stream<DomainEvent>;

class EventBus {
 public:
  virtual ~EventBus() = default;
  // Never fails and never blocks: each subscription that exists now gets
  // its own copy; with none the event is dropped.
  virtual void publish(DomainEvent event) = 0;
  // A new independent subscription that sees the events published after
  // this call. A reader that falls more than the bus's buffer behind skips
  // the events it missed, silently, and goes on with the oldest one still
  // held. The stream ends when the bus closes.
  virtual std::unique_ptr<EventStream> subscribe() = 0;
};

// What a timer hands back when it fires; the scheduler never looks inside.
struct ScheduledTask {
  std::optional<std::string> text;
  ProjectId project;
  AgentId agent;
  Uuid reference;

  friend bool operator==(const ScheduledTask&, const ScheduledTask&) = default;
};

// One-shot timers. Each fired task goes to the scheduler's delivery
// channel, whose single reader is the session-limit resume service.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Arms a timer for `fire_at_ms` (milliseconds since the Unix epoch) and
  // answers its new id. A time already past fires at once.
  virtual ScheduleId arm(std::int64_t fire_at_ms, ScheduledTask task) = 0;
  // True when the timer was still pending and will now never deliver;
  // false for an unknown id or a timer that already fired.
  virtual bool cancel(ScheduleId id) = 0;
};

// The delay of a timer armed at `now_ms` for `fire_at_ms`: 0 when the time
// has passed, and no overflow for times at the ends of the range.
std::int64_t timer_delay_ms(std::int64_t fire_at_ms, std::int64_t now_ms);

// One entry of a folder listing.
struct DirEntry {
  // The entry's file name, not its path; invalid UTF-8 replaced by U+FFFD.
  std::string name;
  // A symbolic link is not followed: a link to a folder reads false.
  bool is_dir = false;

  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

// Files, with paths used as given (never resolved against a project).
// Every operation blocks; errors as FsError says.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // The whole file as UTF-8 text; a file that is not valid UTF-8 is `Io`.
  virtual Result<std::string, FsError> read(std::string_view path) = 0;
  // Replaces the whole file with `content`. The parent folder must exist.
  // The replacement is atomic: a reader sees the old content or the new,
  // never a part (the content goes to a sibling file that is renamed over
  // the old one).
  virtual Result<void, FsError> write(std::string_view path, std::string_view content) = 0;
  virtual Result<bool, FsError> exists(std::string_view path) = 0;
  // Removes one file; a missing one is `NotFound`.
  virtual Result<void, FsError> remove_file(std::string_view path) = 0;
  // Creates the folder and any missing parents; an existing folder is fine.
  virtual Result<void, FsError> create_dir_all(std::string_view path) = 0;
  // The entries in the order the system gives them (not sorted), without
  // "." and "..".
  virtual Result<std::vector<DirEntry>, FsError> list(std::string_view path) = 0;
  // Creates at `link` a symbolic link that points at `target`.
  virtual Result<void, FsError> symlink(std::string_view target, std::string_view link) = 0;
  // As `write`, for content that holds a secret: the file ends with mode
  // 0600 whatever it had, and no other user can read it at any moment.
  virtual Result<void, FsError> write_private(std::string_view path, std::string_view content) = 0;
};

// What a file guard locks: a UUID identifier (a project's, say), the one
// fixed resource that carries no data, or a text (a document path). Two
// keys are the same when they have the same form and content.
struct GuardKey {
  struct Id {
    Uuid id;
    friend bool operator==(const Id&, const Id&) = default;
  };
  struct Fixed {
    friend bool operator==(const Fixed&, const Fixed&) = default;
  };
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  using Variant = std::variant<Id, Fixed, Text>;

  template <AlternativeOf<Variant> V>
  GuardKey(V&& v) : value(std::forward<V>(v)) {}

  friend bool operator==(const GuardKey&, const GuardKey&) = default;

  Variant value;
};

// Whatever holds a guard's lock; destroying it releases the lock.
class LeaseToken {
 public:
  virtual ~LeaseToken() = default;
};

// A held lock, movable between threads; dropping it releases the lock.
class ReadLease {
 public:
  explicit ReadLease(std::unique_ptr<LeaseToken> token) : token_(std::move(token)) {}

 private:
  std::unique_ptr<LeaseToken> token_;
};

class WriteLease {
 public:
  explicit WriteLease(std::unique_ptr<LeaseToken> token) : token_(std::move(token)) {}

 private:
  std::unique_ptr<LeaseToken> token_;
};

// Read/write locks per key, made on first use and kept for the guard's
// life. Waiting blocks without a time limit and is fair in arrival order: a
// waiting writer is not overtaken by later readers. The holder is
// informational only.
class FileGuard {
 public:
  virtual ~FileGuard() = default;
  // Waits until no write lease on the key is held; shares with readers.
  virtual ReadLease acquire_read(std::optional<AgentId> holder, GuardKey key) = 0;
  // Waits until no lease of either kind on the key is held.
  virtual WriteLease acquire_write(std::optional<AgentId> holder, GuardKey key) = 0;
};

struct GitFileStatus {
  // Relative to the root, with "/" separators.
  std::string path;
  // The index differs from HEAD for this path; false for changes that exist
  // only in the working tree, untracked files included.
  bool staged = false;

  friend bool operator==(const GitFileStatus&, const GitFileStatus&) = default;
};

struct GitCommitInfo {
  // 40 lower-case hexadecimal digits.
  std::string hash;
  std::string summary;

  friend bool operator==(const GitCommitInfo&, const GitCommitInfo&) = default;
};

struct GraphCommit {
  std::string hash;
  std::string summary;
  std::vector<std::string> parents;
  // Branch and remote-branch short names, and "tag: <name>" for tags.
  std::vector<std::string> refs;
  // Empty when the author's name is not valid UTF-8.
  std::string author;
  // Seconds since the Unix epoch.
  std::int64_t timestamp = 0;

  friend bool operator==(const GraphCommit&, const GraphCommit&) = default;
};

// Git repositories whose working folder is exactly the project root (parent
// folders are not searched: a root that is not a repository gives
// `RepositoryNotFound`). Every operation blocks; none touches the network.
class GitPort {
 public:
  virtual ~GitPort() = default;
  virtual Result<void, GitError> init(const ProjectPath& root) = 0;
  // Changed and untracked paths, ignored ones excluded, in the library's
  // order.
  virtual Result<std::vector<GitFileStatus>, GitError> status(const ProjectPath& root) = 0;
  virtual Result<void, GitError> stage(const ProjectPath& root, std::string_view path) = 0;
  // Back to HEAD's version; without a commit yet, out of the index.
  virtual Result<void, GitError> unstage(const ProjectPath& root, std::string_view path) = 0;
  // A root commit when HEAD cannot be resolved. The summary is the first
  // line of `message`.
  virtual Result<GitCommitInfo, GitError> commit(const ProjectPath& root,
                                                 std::string_view message) = 0;
  virtual Result<std::vector<std::string>, GitError> branches(const ProjectPath& root) = 0;
  // None when HEAD is detached or its branch has no commit yet.
  virtual Result<std::optional<std::string>, GitError> current_branch(const ProjectPath& root) = 0;
  // Safe checkout: local changes that would be overwritten make it fail.
  virtual Result<void, GitError> checkout(const ProjectPath& root, std::string_view branch) = 0;
  // At most `limit` commits from HEAD, newest first; empty without commits.
  virtual Result<std::vector<GitCommitInfo>, GitError> log(const ProjectPath& root,
                                                           std::uint64_t limit) = 0;
  // At most `limit` commits of the local branches, children before parents
  // and newer before older.
  virtual Result<std::vector<GraphCommit>, GitError> log_graph(const ProjectPath& root,
                                                               std::uint64_t limit) = 0;
  // Always fail: no remote or credential is configured.
  virtual Result<void, GitError> pull(const ProjectPath& root) = 0;
  virtual Result<void, GitError> push(const ProjectPath& root) = 0;
};

// The texts with which `pull` and `push` always fail.
inline constexpr std::string_view kPullUnsupported =
    "pull requires remote/credential configuration (L9)";
inline constexpr std::string_view kPushUnsupported =
    "push requires remote/credential configuration (L9)";

// Project locations on other hosts. The only implementation serves the
// local host and nothing calls it yet, so it takes and answers nothing.
class RemoteHost {
 public:
  virtual ~RemoteHost() = default;
  virtual void connect() = 0;
};

}  // namespace kavo::domain
