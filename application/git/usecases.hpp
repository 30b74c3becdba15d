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

struct GitInitPorts {
  std::shared_ptr<domain::GitPort> git;
  std::shared_ptr<domain::EventBus> events;
};

class GitInit {
 public:
  explicit GitInit(GitInitPorts ports) : ports_(std::move(ports)) {}
  AppResult<void> execute(const std::string& root, domain::ProjectId project_id);

 private:
  GitInitPorts ports_;
};

struct GitStatusPorts {
  std::shared_ptr<domain::GitPort> git;
};

class GitStatus {
 public:
  explicit GitStatus(GitStatusPorts ports) : ports_(std::move(ports)) {}
  AppResult<GitStatusOutput> execute(const std::string& root);

 private:
  GitStatusPorts ports_;
};

struct GitStagePorts {
  std::shared_ptr<domain::GitPort> git;
};

class GitStage {
 public:
  explicit GitStage(GitStagePorts ports) : ports_(std::move(ports)) {}
  AppResult<void> execute(const std::string& root, const std::string& path);

 private:
  GitStagePorts ports_;
};

struct GitUnstagePorts {
  std::shared_ptr<domain::GitPort> git;
};

class GitUnstage {
 public:
  explicit GitUnstage(GitUnstagePorts ports) : ports_(std::move(ports)) {}
  AppResult<void> execute(const std::string& root, const std::string& path);

 private:
  GitUnstagePorts ports_;
};

struct GitCommitPorts {
  std::shared_ptr<domain::GitPort> git;
  std::shared_ptr<domain::EventBus> events;
};

class GitCommit {
 public:
  explicit GitCommit(GitCommitPorts ports) : ports_(std::move(ports)) {}
  // A blank message is refused before the root is looked at.
  AppResult<domain::GitCommitInfo> execute(const GitCommitInput& input);

 private:
  GitCommitPorts ports_;
};

struct GitBranchesPorts {
  std::shared_ptr<domain::GitPort> git;
};

class GitBranches {
 public:
  explicit GitBranches(GitBranchesPorts ports) : ports_(std::move(ports)) {}
  AppResult<GitBranchesOutput> execute(const std::string& root);

 private:
  GitBranchesPorts ports_;
};

struct GitCheckoutPorts {
  std::shared_ptr<domain::GitPort> git;
  std::shared_ptr<domain::EventBus> events;
};

// What checking out a name that is no branch does.
enum class WhenNoBranch : std::uint8_t { Resolve, Create };

class GitCheckout {
 public:
  explicit GitCheckout(GitCheckoutPorts ports) : ports_(std::move(ports)) {}
  // `Resolve` checks out whatever revision the name resolves to, and a name
  // that resolves to nothing fails; `Create` makes a name that is no local
  // branch a new one at the current commit.
  AppResult<void> execute(const std::string& root, const std::string& branch,
                          domain::ProjectId project_id,
                          WhenNoBranch when_no_branch = WhenNoBranch::Resolve);

 private:
  GitCheckoutPorts ports_;
};

struct GitLogPorts {
  std::shared_ptr<domain::GitPort> git;
};

class GitLog {
 public:
  explicit GitLog(GitLogPorts ports) : ports_(std::move(ports)) {}
  AppResult<GitLogOutput> execute(const std::string& root, std::uint64_t limit);

 private:
  GitLogPorts ports_;
};

struct GitGraphPorts {
  std::shared_ptr<domain::GitPort> git;
};

class GitGraph {
 public:
  explicit GitGraph(GitGraphPorts ports) : ports_(std::move(ports)) {}
  AppResult<GitGraphOutput> execute(const std::string& root, std::uint64_t limit);

 private:
  GitGraphPorts ports_;
};

}  // namespace kavo::application::git
