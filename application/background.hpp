// Background commands run for an agent outside its own session: created in
// the project's task store, handed to the runner, cancelled, and run again
// as new tasks. Their completion is stored and delivered elsewhere.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "application/error.hpp"
#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/spawn_spec.hpp"
#include "domain/work/background_task.hpp"

namespace kavo::domain {
class BackgroundTaskRunner;
class BackgroundTaskStore;
class Clock;
class IdGenerator;
}  // namespace kavo::domain

namespace kavo::application {

// The spawn specs of the commands the runner was given, kept in memory only.
class BackgroundCommandArchive {
 public:
  virtual ~BackgroundCommandArchive() = default;
  virtual std::optional<domain::SpawnSpec> spec_for(domain::TaskId task) = 0;
};

struct SpawnBackgroundCommandOutput {
  domain::BackgroundTask task;
};

struct SpawnBackgroundCommandPorts {
  std::shared_ptr<domain::BackgroundTaskStore> store;
  std::shared_ptr<domain::BackgroundTaskRunner> runner;
  std::shared_ptr<domain::Clock> clock;
  std::shared_ptr<domain::IdGenerator> ids;
};

class SpawnBackgroundCommand {
 public:
  explicit SpawnBackgroundCommand(SpawnBackgroundCommandPorts ports) : ports_(std::move(ports)) {}

  // Creates the task, marks it running and hands it to the runner. A task
  // that cannot be marked running is stored cancelled (so it neither waits
  // for ever nor holds the exit guard); one the runner refuses is stored
  // failed.
  AppResult<SpawnBackgroundCommandOutput> create_and_run(
      domain::ProjectId project, domain::AgentId owner, std::string label, domain::SpawnSpec spec,
      domain::BackgroundTaskWakePolicy wake_policy, std::optional<std::uint64_t> deadline_ms);
  AppResult<SpawnBackgroundCommandOutput> execute(domain::ProjectId project, domain::AgentId owner,
                                                  std::string label, domain::SpawnSpec spec,
                                                  domain::BackgroundTaskWakePolicy wake_policy,
                                                  std::optional<std::uint64_t> deadline_ms) {
    return create_and_run(project, owner, std::move(label), std::move(spec), wake_policy,
                          deadline_ms);
  }

 private:
  SpawnBackgroundCommandPorts ports_;
};

struct CancelBackgroundTaskPorts {
  std::shared_ptr<domain::BackgroundTaskStore> store;
  std::shared_ptr<domain::BackgroundTaskRunner> runner;
  // When a queued task is stopped; without it, at its last change.
  std::shared_ptr<domain::Clock> clock = nullptr;
};

class CancelBackgroundTask {
 public:
  explicit CancelBackgroundTask(CancelBackgroundTaskPorts ports) : ports_(std::move(ports)) {}
  // Signals the runner, then answers the task as stored (perhaps still
  // running), or none for an id the store does not hold. A queued task,
  // which no runner holds (one left by an earlier run of Kavo), is stored
  // cancelled here.
  AppResult<std::optional<domain::BackgroundTask>> execute(domain::TaskId task);

 private:
  CancelBackgroundTaskPorts ports_;
};

struct RetryBackgroundTaskPorts {
  std::shared_ptr<domain::BackgroundTaskStore> store;
  std::shared_ptr<BackgroundCommandArchive> archive;
  std::shared_ptr<SpawnBackgroundCommand> spawn;
};

class RetryBackgroundTask {
 public:
  explicit RetryBackgroundTask(RetryBackgroundTaskPorts ports) : ports_(std::move(ports)) {}
  // A finished command task's command again, as a new task without a
  // deadline; the old task is not changed.
  AppResult<domain::BackgroundTask> execute(domain::TaskId task);

 private:
  RetryBackgroundTaskPorts ports_;
};

}  // namespace kavo::application
