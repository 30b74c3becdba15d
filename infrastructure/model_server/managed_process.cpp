#include "infrastructure/model_server/managed_process.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "base/os_error.hpp"
#include "base/uuid.hpp"
#include "infrastructure/child.hpp"
#include "infrastructure/process_family.hpp"

namespace kavo::infrastructure::model_server {

using domain::ManagedProcessStatus;
using domain::ModelServerError;
using domain::ModelServerResult;

ModelServerResult<std::string> LocalManagedProcess::spawn(domain::SpawnSpec spec) {
  const CStringVector argv = child_argv(spec);
  const CStringVector envp = child_environment(spec.env);
  ForkedChild child;
  child.argv = argv.data();
  child.envp = envp.data();
  if (spec.cwd != "/") child.cwd = spec.cwd.c_str();
  // Its log goes where ours does; it reads nothing, so a terminal we were
  // started from is never taken from us.
  child.stdio[0] = -1;
  child.stdio[1] = ForkedChild::inherited;
  child.stdio[2] = ForkedChild::inherited;
  child.leads = ForkedChild::Leads::group;
  const auto started = start_found(spec.program, child);
  if (!started)
    return std::unexpected(
        ModelServerError::Process{spec.program + ": " + os_error_text(started.error().error)});
  const pid_t pid = *started;
  std::string handle = Uuid::new_v4().to_string();
  std::lock_guard lock(mutex_);
  children_.emplace(handle, Child{pid, std::nullopt});
  return handle;
}

ModelServerResult<void> LocalManagedProcess::kill(std::string_view handle) {
  Child child;
  {
    std::lock_guard lock(mutex_);
    auto it = children_.find(handle);
    if (it == children_.end()) return {};
    child = it->second;
    children_.erase(it);
  }
  // Found before the kill: once the leader is gone its descendants can no
  // longer be told from strangers.
  const std::vector<pid_t> family = family_of(child.pid, child.exited.has_value(), {});
  if (!child.exited) {
    if (::kill(child.pid, SIGKILL) != 0 && errno != ESRCH)
      return std::unexpected(ModelServerError::Process{os_error_text(errno)});
    ::kill(-child.pid, SIGKILL);
    while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  settle_family(family);
  return {};
}

ModelServerResult<ManagedProcessStatus> LocalManagedProcess::status(std::string_view handle) {
  std::lock_guard lock(mutex_);
  auto it = children_.find(handle);
  if (it == children_.end()) return ManagedProcessStatus::Unknown{};
  Child& child = it->second;
  if (child.exited) return *child.exited;
  int wstatus = 0;
  pid_t done = -1;
  while ((done = ::waitpid(child.pid, &wstatus, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (done < 0) return std::unexpected(ModelServerError::Process{os_error_text(errno)});
  if (done == 0) return ManagedProcessStatus::Running{};
  ManagedProcessStatus::Exited exited;
  if (WIFEXITED(wstatus)) exited.code = WEXITSTATUS(wstatus);
  child.exited = exited;
  return exited;
}

}  // namespace kavo::infrastructure::model_server
