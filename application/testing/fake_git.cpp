#include "application/testing/fake_git.hpp"

#include <fmt/core.h>

namespace kavo::application::testing {

Result<void, domain::GitError> FakeGit::call(std::string what) {
  log_->add("git." + what);
  if (fail) return std::unexpected(*fail);
  return {};
}

Result<void, domain::GitError> FakeGit::init(const domain::ProjectPath&) { return call("init"); }

Result<std::vector<domain::GitFileStatus>, domain::GitError> FakeGit::status(
    const domain::ProjectPath&) {
  KAVO_TRY(call("status"));
  return std::vector<domain::GitFileStatus>{{"a.txt", true}};
}

Result<void, domain::GitError> FakeGit::stage(const domain::ProjectPath&, std::string_view path) {
  return call(fmt::format("stage {}", path));
}

Result<void, domain::GitError> FakeGit::unstage(const domain::ProjectPath&, std::string_view path) {
  return call(fmt::format("unstage {}", path));
}

Result<domain::GitCommitInfo, domain::GitError> FakeGit::commit(const domain::ProjectPath&,
                                                                std::string_view message) {
  KAVO_TRY(call(fmt::format("commit {}", message)));
  return domain::GitCommitInfo{std::string(40, 'a'), std::string(message)};
}

Result<std::vector<std::string>, domain::GitError> FakeGit::branches(const domain::ProjectPath&) {
  KAVO_TRY(call("branches"));
  return std::vector<std::string>{"main", "topic"};
}

Result<std::optional<std::string>, domain::GitError> FakeGit::current_branch(
    const domain::ProjectPath&) {
  KAVO_TRY(call("current_branch"));
  return std::optional<std::string>("main");
}

Result<void, domain::GitError> FakeGit::checkout(const domain::ProjectPath&,
                                                 std::string_view branch) {
  return call(fmt::format("checkout {}", branch));
}

Result<void, domain::GitError> FakeGit::create_branch(const domain::ProjectPath&,
                                                      std::string_view name) {
  return call(fmt::format("create_branch {}", name));
}

Result<std::vector<domain::GitCommitInfo>, domain::GitError> FakeGit::log(
    const domain::ProjectPath&, std::uint64_t limit) {
  KAVO_TRY(call(fmt::format("log {}", limit)));
  return std::vector<domain::GitCommitInfo>{};
}

Result<std::vector<domain::GraphCommit>, domain::GitError> FakeGit::log_graph(
    const domain::ProjectPath&, std::uint64_t limit) {
  KAVO_TRY(call(fmt::format("log_graph {}", limit)));
  return std::vector<domain::GraphCommit>{};
}

Result<void, domain::GitError> FakeGit::pull(const domain::ProjectPath&) { return call("pull"); }
Result<void, domain::GitError> FakeGit::push(const domain::ProjectPath&) { return call("push"); }

}  // namespace kavo::application::testing
