// The git panel's nine actions over the project root the caller names.
// Each checks the root first, calls the git port, and after init, commit
// and checkout publishes `gitStateChanged` for the project.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/error.hpp"
#include "domain/ids.hpp"
#include "domain/ports/git_port.hpp"
#include "domain/project.hpp"

namespace kavo::application::git {

// The root as a ProjectPath; a blank or relative text is invalid input.
AppResult<domain::ProjectPath> parse_root(const std::string& root);

struct GitStatusOutput {
  std::vector<domain::GitFileStatus> files;
};

struct GitBranchesOutput {
  std::vector<std::string> branches;
  std::optional<std::string> current;
};

struct GitLogOutput {
  std::vector<domain::GitCommitInfo> commits;
};

struct GitGraphOutput {
  std::vector<domain::GraphCommit> commits;
};

struct GitCommitInput {
  std::string root;
  // Kept as given; refused when blank.
  std::string message;
  domain::ProjectId project_id;
};

class GitInit {
 public:
  GitInit(std::shared_ptr<domain::GitPort> git, std::shared_ptr<domain::EventBus> events)
      : git_(std::move(git)), events_(std::move(events)) {}
  AppResult<void> execute(const std::string& root, domain::ProjectId project_id);

 private:
  std::shared_ptr<domain::GitPort> git_;
  std::shared_ptr<domain::EventBus> events_;
};

class GitStatus {
 public:
  explicit GitStatus(std::shared_ptr<domain::GitPort> git) : git_(std::move(git)) {}
  AppResult<GitStatusOutput> execute(const std::string& root);

 private:
  std::shared_ptr<domain::GitPort> git_;
};

class GitStage {
 public:
  explicit GitStage(std::shared_ptr<domain::GitPort> git) : git_(std::move(git)) {}
  AppResult<void> execute(const std::string& root, const std::string& path);

 private:
  std::shared_ptr<domain::GitPort> git_;
};

class GitUnstage {
 public:
  explicit GitUnstage(std::shared_ptr<domain::GitPort> git) : git_(std::move(git)) {}
  AppResult<void> execute(const std::string& root, const std::string& path);

 private:
  std::shared_ptr<domain::GitPort> git_;
};

class GitCommit {
 public:
  GitCommit(std::shared_ptr<domain::GitPort> git, std::shared_ptr<domain::EventBus> events)
      : git_(std::move(git)), events_(std::move(events)) {}
  // A blank message is refused before the root is looked at.
  AppResult<domain::GitCommitInfo> execute(const GitCommitInput& input);

 private:
  std::shared_ptr<domain::GitPort> git_;
  std::shared_ptr<domain::EventBus> events_;
};

class GitBranches {
 public:
  explicit GitBranches(std::shared_ptr<domain::GitPort> git) : git_(std::move(git)) {}
  AppResult<GitBranchesOutput> execute(const std::string& root);

 private:
  std::shared_ptr<domain::GitPort> git_;
};

class GitCheckout {
 public:
  GitCheckout(std::shared_ptr<domain::GitPort> git, std::shared_ptr<domain::EventBus> events)
      : git_(std::move(git)), events_(std::move(events)) {}
  AppResult<void> execute(const std::string& root, const std::string& branch,
                          domain::ProjectId project_id);

 private:
  std::shared_ptr<domain::GitPort> git_;
  std::shared_ptr<domain::EventBus> events_;
};

class GitLog {
 public:
  explicit GitLog(std::shared_ptr<domain::GitPort> git) : git_(std::move(git)) {}
  AppResult<GitLogOutput> execute(const std::string& root, std::uint64_t limit);

 private:
  std::shared_ptr<domain::GitPort> git_;
};

class GitGraph {
 public:
  explicit GitGraph(std::shared_ptr<domain::GitPort> git) : git_(std::move(git)) {}
  AppResult<GitGraphOutput> execute(const std::string& root, std::uint64_t limit);

 private:
  std::shared_ptr<domain::GitPort> git_;
};

}  // namespace kavo::application::git
