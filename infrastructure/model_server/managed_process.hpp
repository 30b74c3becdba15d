// Local model server processes kept under handles: started from a
// `SpawnSpec` with the application's own output and nothing to read,
// each the leader of a process group of its own, asked for their state
// without waiting. A kill ends the whole group and whatever the server
// started (a wrapper script's `llama-server` too) and answers once they
// have ended and the child is reaped, so the port and the model's memory
// are free when it returns.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "domain/ports/managed_process.hpp"

namespace kavo::infrastructure::model_server {

class LocalManagedProcess final : public domain::ManagedProcess {
 public:
  LocalManagedProcess() = default;
  // Children still under a handle keep running (a kept-alive server).
  ~LocalManagedProcess() override = default;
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

  std::mutex mutex_;
  std::map<std::string, Child, std::less<>> children_;
};

}  // namespace kavo::infrastructure::model_server
