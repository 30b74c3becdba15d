// Runs background tasks and reports their completions.
//
// May be called from several threads at once. Operations that wait for a child or
// an agent block (run them on a worker thread); the others return at once. A
// `Stream` result blocks its reader between items: drain it on a thread of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/ports/background_task_port_error.hpp"
#include "domain/ports/forward.hpp"
#include "domain/work/background_task_result.hpp"
#include "domain/work/background_task.hpp"
#include "domain/ports/spawn_spec.hpp"
#include "domain/ports/stream.hpp"

namespace kavo::domain {

// What the background runner needs to run one task.
struct BackgroundTaskSpec {
  TaskId task_id;
  BackgroundTaskKind kind;
  // Reported back with the completion.
  ProjectId project_id;
  AgentId owner_agent_id;
  // Absent for tasks that are not command-backed.
  std::optional<SpawnSpec> command;
  // When the task expires, in milliseconds since the Unix epoch; none for
  // no limit.
  std::optional<std::uint64_t> deadline_ms;

  friend bool operator==(const BackgroundTaskSpec&, const BackgroundTaskSpec&) = default;
};

// The runner's report that a task finished.
struct BackgroundTaskCompletion {
  TaskId task_id;
  BackgroundTaskResult result;

  friend bool operator==(const BackgroundTaskCompletion&,
                         const BackgroundTaskCompletion&) = default;
};

inline constexpr std::string_view kRunnerNeedsCommand =
    "command-backed runner requires a command spec";
inline constexpr std::string_view kCompletionsTakenTwice =
    "subscribe_completions must be called exactly once";

using CompletionStream = Stream<BackgroundTaskCompletion>;

class BackgroundTaskRunner {
 public:
  virtual ~BackgroundTaskRunner() = default;
  // Returns once the task runs; its end comes later as a completion. A
  // spec without a command is `Runner` kRunnerNeedsCommand.
  virtual Result<void, BackgroundTaskPortError> spawn(const BackgroundTaskSpec& spec) = 0;
  // Always succeeds, also for unknown or finished tasks; the completion of
  // a running one then says it was cancelled.
  virtual Result<void, BackgroundTaskPortError> cancel(TaskId id) = 0;
  // The runner's one stream of completions, taken once at start-up; a
  // second call stops the program (kCompletionsTakenTwice).
  virtual std::unique_ptr<CompletionStream> subscribe_completions() = 0;
};

}  // namespace kavo::domain
