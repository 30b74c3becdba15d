// Git repositories, with the records and the error of the port.
//
// May be called from several threads at once; every operation blocks (run it on a
// worker thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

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
  // A new branch at HEAD's commit, made current as `git checkout -b` makes
  // it: the working tree and index stay. A name git refuses as a branch, or
  // one that is already a branch, fails and changes nothing.
  virtual Result<void, GitError> create_branch(const ProjectPath& root, std::string_view name) = 0;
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

}  // namespace kavo::domain
