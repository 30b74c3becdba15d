#include "infrastructure/model_server/managed_process.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <utility>

#include "base/os_error.hpp"
#include "base/uuid.hpp"
#include "infrastructure/child.hpp"

namespace kavo::infrastructure::model_server {

using domain::ManagedProcessStatus;
using domain::ModelServerError;
using domain::ModelServerResult;

LocalManagedProcess::LocalManagedProcess() : reaper_([this] { reap(); }) {}

LocalManagedProcess::~LocalManagedProcess() {
  {
    std::lock_guard lock(reaper_mutex_);
    stopping_ = true;
  }
  reaper_wake_.notify_one();
  reaper_.join();
}

void LocalManagedProcess::reap() {
  std::unique_lock lock(reaper_mutex_);
  while (true) {
    reaper_wake_.wait(lock, [&] { return stopping_ || !killed_.empty(); });
    if (killed_.empty()) return;
    const pid_t pid = killed_.front();
    killed_.pop_front();
    lock.unlock();
    // SIGKILL was sent: the wait is short.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    lock.lock();
  }
}

ModelServerResult<std::string> LocalManagedProcess::spawn(domain::SpawnSpec spec) {
  const CStringVector argv = child_argv(spec);
  const CStringVector envp = child_environment(spec.env);
  ForkedChild child;
  child.argv = argv.data();
  child.envp = envp.data();
  if (spec.cwd != "/") child.cwd = spec.cwd.c_str();
  for (int& stream : child.stdio) stream = ForkedChild::inherited;
  child.leads = ForkedChild::Leads::nothing;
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
  if (child.exited) return {};
  if (::kill(child.pid, SIGKILL) != 0)
    return std::unexpected(ModelServerError::Process{os_error_text(errno)});
  {
    std::lock_guard lock(reaper_mutex_);
    killed_.push_back(child.pid);
  }
  reaper_wake_.notify_one();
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
