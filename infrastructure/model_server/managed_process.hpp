// Local model server processes kept under handles: started from a spawn
// specification with the application's own output and process group,
// asked for their state without waiting, and killed without waiting. A
// killed child is reaped by the table's own reaper thread, so none is left
// a zombie.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "domain/ports/managed_process.hpp"

namespace kavo::infrastructure::model_server {

class LocalManagedProcess final : public domain::ManagedProcess {
 public:
  LocalManagedProcess();
  // Children still under a handle keep running; the reaper finishes its
  // killed ones first.
  ~LocalManagedProcess() override;
  LocalManagedProcess(const LocalManagedProcess&) = delete;
  LocalManagedProcess& operator=(const LocalManagedProcess&) = delete;

  domain::ModelServerResult<std::string> spawn(domain::SpawnSpec spec) override;
  domain::ModelServerResult<void> kill(std::string_view handle) override;
  domain::ModelServerResult<domain::ManagedProcessStatus> status(std::string_view handle) override;

 private:
  struct Child {
    pid_t pid = -1;
    // Set once the exit was observed (and the child reaped).
    std::optional<domain::ManagedProcessStatus::Exited> exited;
  };
  void reap();

  std::mutex mutex_;
  std::map<std::string, Child, std::less<>> children_;

  std::mutex reaper_mutex_;
  std::condition_variable reaper_wake_;
  std::deque<pid_t> killed_;
  bool stopping_ = false;
  std::thread reaper_;
};

}  // namespace kavo::infrastructure::model_server
