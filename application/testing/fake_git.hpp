// A git port that logs its calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/testing/call_log.hpp"
#include "domain/ports/git_port.hpp"
#include "domain/project.hpp"

namespace kavo::application::testing {

// Answers what the test sets for each operation; logs "git.<op>".
class FakeGit final : public domain::GitPort {
 public:
  explicit FakeGit(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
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
  Result<void, domain::GitError> checkout(const domain::ProjectPath& root,
                                          std::string_view branch) override;
  Result<void, domain::GitError> create_branch(const domain::ProjectPath& root,
                                               std::string_view name) override;
  Result<std::vector<domain::GitCommitInfo>, domain::GitError> log(const domain::ProjectPath& root,
                                                                   std::uint64_t limit) override;
  Result<std::vector<domain::GraphCommit>, domain::GitError> log_graph(
      const domain::ProjectPath& root, std::uint64_t limit) override;
  Result<void, domain::GitError> pull(const domain::ProjectPath& root) override;
  Result<void, domain::GitError> push(const domain::ProjectPath& root) override;

  // Every call fails with this while set.
  std::optional<domain::GitError> fail;

 private:
  Result<void, domain::GitError> call(std::string what);
  std::shared_ptr<CallLog> log_;
};

}  // namespace kavo::application::testing
