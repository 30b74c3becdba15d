// Background tasks.
//
// May be shared by several threads; every operation blocks (run it on a worker
// thread). Where an operation takes a project root it works on that project's
// documents.
#pragma once

#include <optional>
#include <vector>

#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/ports/background_task_port_error.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

// Background tasks. Each task names its project; the store finds the
// project's document from it.
class BackgroundTaskStore {
 public:
  virtual ~BackgroundTaskStore() = default;
  // `AlreadyExists` when the project holds a task with the same id.
  virtual Result<void, BackgroundTaskPortError> create(const BackgroundTask& task) = 0;
  virtual Result<std::optional<BackgroundTask>, BackgroundTaskPortError> get(TaskId id) = 0;
  // Replaces the task of the same id where it stands; `NotFound` when its
  // project holds none.
  virtual Result<void, BackgroundTaskPortError> save(const BackgroundTask& task) = 0;
  // The agent's open tasks across the registered projects, by creation time
  // then by id (16 bytes, big-endian).
  virtual Result<std::vector<BackgroundTask>, BackgroundTaskPortError> list_open_for_agent(
      AgentId agent) = 0;
  // Finished tasks whose completion was not delivered, across the
  // registered projects, by last update then by id.
  virtual Result<std::vector<BackgroundTask>, BackgroundTaskPortError>
  list_undelivered_completions() = 0;
  // Reads the task, marks its completion delivered (allowed once) and
  // saves it.
  virtual Result<void, BackgroundTaskPortError> mark_completion_delivered(TaskId id) = 0;
  // The project's own open tasks and undelivered completions, whoever owns
  // them, by creation time then by id. Only that project's documents are
  // read: another project's that cannot be read neither fails nor hides
  // them, and a failure names the project.
  virtual Result<std::vector<BackgroundTask>, BackgroundTaskPortError> list_for_project(
      ProjectId project) = 0;
};

}  // namespace kavo::domain
