// The project's git repository through libgit2. Each call opens the
// repository at exactly the root, does its work and closes it again; the
// adapter keeps nothing between calls and takes no lock (libgit2's own lock
// files guard the index and the references against concurrent writers).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/ports/git_port.hpp"

namespace kavo::infrastructure::git {

// Of `trees` (relative to the repository's work tree at exactly `root`),
// those that are, or hold, a file the index tracks; none where `root` is
// no work tree's top.
std::vector<std::string> tracked_among(const std::string& root,
                                       const std::vector<std::string>& trees);

// The name and address of commits made where no git identity is set.
inline constexpr std::string_view kFallbackName = "Kavo";
inline constexpr std::string_view kFallbackEmail = "kavo@localhost";

class LibGitRepository final : public domain::GitPort {
 public:
  // Initialises libgit2 for the process on first construction.
  LibGitRepository();

  Result<void, domain::GitError> init(const domain::ProjectPath& root) override;
  Result<std::vector<domain::GitFileStatus>, domain::GitError> status(
      const domain::ProjectPath& root) override;
  Result<void, domain::GitError> stage(const domain::ProjectPath& root,
                                       std::string_view path) override;
  Result<void, domain::GitError> unstage(const domain::ProjectPath& root,
                                         std::string_view path) override;
  Result<domain::GitCommitInfo, domain::GitError> commit(const domain::ProjectPath& root,
                                                         std::string_view message) override;
  Result<std::vector<std::string>, domain::GitError> branches(
      const domain::ProjectPath& root) override;
  Result<std::optional<std::string>, domain::GitError> current_branch(
      const domain::ProjectPath& root) override;
  // A local branch of that name wins: HEAD is pointed at it. Any other
  // revision (a tag, a commit id) is checked out with HEAD detached there.
  Result<void, domain::GitError> checkout(const domain::ProjectPath& root,
                                          std::string_view name) override;
  Result<void, domain::GitError> create_branch(const domain::ProjectPath& root,
                                               std::string_view name) override;
  Result<std::vector<domain::GitCommitInfo>, domain::GitError> log(const domain::ProjectPath& root,
                                                                   std::uint64_t limit) override;
  // Labels are keyed by the reference's own target: an annotated tag labels
  // the tag object's id, not the commit it points at.
  Result<std::vector<domain::GraphCommit>, domain::GitError> log_graph(
      const domain::ProjectPath& root, std::uint64_t limit) override;
  Result<void, domain::GitError> pull(const domain::ProjectPath& root) override;
  Result<void, domain::GitError> push(const domain::ProjectPath& root) override;
};

// The first line of a commit message, without the carriage return that
// may end it.
std::string first_line(std::string_view message);

}  // namespace kavo::infrastructure::git
