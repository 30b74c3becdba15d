// The project's git repository: status, staging, commits, branches, the
// log and its graph.
#pragma once

#include <memory>

namespace kavo::domain {
class EventBus;
class GitPort;
}  // namespace kavo::domain
namespace kavo::application::git {
class GitBranches;
class GitCheckout;
class GitCommit;
class GitGraph;
class GitInit;
class GitLog;
class GitStage;
class GitStatus;
class GitUnstage;
}  // namespace kavo::application::git

namespace kavo::backend::core {

struct GitModuleDeps {
  std::shared_ptr<domain::GitPort> repository;
  std::shared_ptr<domain::EventBus> events;
};

struct GitModule {
  explicit GitModule(const GitModuleDeps& deps);

  std::shared_ptr<application::git::GitStatus> git_status;
  std::shared_ptr<application::git::GitStage> git_stage;
  std::shared_ptr<application::git::GitUnstage> git_unstage;
  std::shared_ptr<application::git::GitCommit> git_commit;
  std::shared_ptr<application::git::GitBranches> git_branches;
  std::shared_ptr<application::git::GitCheckout> git_checkout;
  std::shared_ptr<application::git::GitLog> git_log;
  std::shared_ptr<application::git::GitInit> git_init;
  std::shared_ptr<application::git::GitGraph> git_graph;
};

}  // namespace kavo::backend::core
