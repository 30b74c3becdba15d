// The local model server step of a launch: launches that need the same
// server while it is being brought up share one ensure operation and each
// gets a copy of its result.
//
// The first launch to ask for a server id becomes the leader: it inserts an
// InflightEnsure under the id, runs `execute_inner` without any lock, stores
// the result in the slot (waking every waiter) and removes its own entry.
// Later launches find the entry and wait on it. The leader completes the
// slot on every path, also when `execute_inner` throws, so no waiter hangs.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "application/error.hpp"
#include "domain/ids.hpp"

namespace kavo::application {

// What a ready server offers a launch.
struct EnsureLocalModelServerOutput {
  // Where the server answers.
  std::string base_url;
  // The model it serves.
  std::string model;
  // This ensure spawned the server; false when one already answered.
  bool started = false;

  friend bool operator==(const EnsureLocalModelServerOutput&,
                         const EnsureLocalModelServerOutput&) = default;
};

using EnsureResult = AppResult<EnsureLocalModelServerOutput>;

// Starts the server or reuses a ready one and waits for readiness,
// publishing the server's status events itself.
class LocalModelServerEnsurer {
 public:
  virtual ~LocalModelServerEnsurer() = default;
  virtual EnsureResult execute_inner(domain::LocalModelServerId id) = 0;
  // At the application's exit: cancels the downloads in progress and stops
  // the servers started here whose policy says so; the first failure.
  virtual AppResult<void> stop_on_app_exit() { return {}; }
};

// One ensure in progress: an empty result slot until the leader completes
// it, and a notification that wakes every waiter.
class InflightEnsure {
 public:
  // Stores the result (replacing any) and wakes every waiter.
  void complete(EnsureResult result);
  // A copy of the result, once there is one.
  EnsureResult wait();

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<EnsureResult> result_;
};

class EnsureLocalModelServer {
 public:
  explicit EnsureLocalModelServer(std::shared_ptr<LocalModelServerEnsurer> inner)
      : inner_(std::move(inner)) {}

  EnsureResult execute(domain::LocalModelServerId id);
  AppResult<void> stop_on_app_exit() { return inner_->stop_on_app_exit(); }

  // How many launches share the ensure of `id` in progress (its leader and
  // its waiters); 0 when none runs.
  std::size_t sharing(domain::LocalModelServerId id);

 private:
  std::shared_ptr<LocalModelServerEnsurer> inner_;
  std::mutex inflight_mutex_;
  std::unordered_map<domain::LocalModelServerId, std::shared_ptr<InflightEnsure>> inflight_;
};

}  // namespace kavo::application
