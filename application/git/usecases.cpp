#include "application/git/usecases.hpp"

#include <algorithm>

#include "domain/events.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/validation.hpp"

namespace kavo::application::git {

using domain::DomainEvent;

AppResult<domain::ProjectPath> parse_root(const std::string& root) {
  auto path = domain::ProjectPath::create(root);
  if (!path) return std::unexpected(AppError::Invalid{path.error().message()});
  return std::move(*path);
}

AppResult<void> GitInit::execute(const std::string& root, domain::ProjectId project_id) {
  const auto path = KAVO_TRY(parse_root(root));
  KAVO_TRY(ports_.git->init(path));
  ports_.events->publish(DomainEvent::GitStateChanged{project_id});
  return {};
}

AppResult<GitStatusOutput> GitStatus::execute(const std::string& root) {
  const auto path = KAVO_TRY(parse_root(root));
  return GitStatusOutput{KAVO_TRY(ports_.git->status(path))};
}

AppResult<void> GitStage::execute(const std::string& root, const std::string& file) {
  const auto path = KAVO_TRY(parse_root(root));
  KAVO_TRY(ports_.git->stage(path, file));
  return {};
}

AppResult<void> GitUnstage::execute(const std::string& root, const std::string& file) {
  const auto path = KAVO_TRY(parse_root(root));
  KAVO_TRY(ports_.git->unstage(path, file));
  return {};
}

AppResult<domain::GitCommitInfo> GitCommit::execute(const GitCommitInput& input) {
  if (domain::validation::trim_white_space(input.message).empty())
    return std::unexpected(AppError::Invalid{"commit message is empty"});
  const auto path = KAVO_TRY(parse_root(input.root));
  auto info = KAVO_TRY(ports_.git->commit(path, input.message));
  ports_.events->publish(DomainEvent::GitStateChanged{input.project_id});
  return info;
}

AppResult<GitBranchesOutput> GitBranches::execute(const std::string& root) {
  const auto path = KAVO_TRY(parse_root(root));
  auto branches = KAVO_TRY(ports_.git->branches(path));
  auto current = KAVO_TRY(ports_.git->current_branch(path));
  return GitBranchesOutput{std::move(branches), std::move(current)};
}

AppResult<void> GitCheckout::execute(const std::string& root, const std::string& branch,
                                     domain::ProjectId project_id, WhenNoBranch when_no_branch) {
  const auto path = KAVO_TRY(parse_root(root));
  bool create = false;
  if (when_no_branch == WhenNoBranch::Create) {
    const auto branches = KAVO_TRY(ports_.git->branches(path));
    create = std::ranges::find(branches, branch) == branches.end();
  }
  if (create)
    KAVO_TRY(ports_.git->create_branch(path, branch));
  else
    KAVO_TRY(ports_.git->checkout(path, branch));
  ports_.events->publish(DomainEvent::GitStateChanged{project_id});
  return {};
}

AppResult<GitLogOutput> GitLog::execute(const std::string& root, std::uint64_t limit) {
  const auto path = KAVO_TRY(parse_root(root));
  return GitLogOutput{KAVO_TRY(ports_.git->log(path, limit))};
}

AppResult<GitGraphOutput> GitGraph::execute(const std::string& root, std::uint64_t limit) {
  const auto path = KAVO_TRY(parse_root(root));
  return GitGraphOutput{KAVO_TRY(ports_.git->log_graph(path, limit))};
}

}  // namespace kavo::application::git
