// Background tasks: work done for an agent outside its own turn, with
// their state machine. Operations never change the task they are given:
// each returns the changed, validated copy or the error, so a caller whose
// change fails still holds the task as stored.
//
//   auto t = BackgroundTask::create(id, project, owner, CommandTask{"build"},
//                                   BackgroundTaskWakePolicy::WakeOwner, now, std::nullopt);
//   t = t->transition(BackgroundTaskState::Running, later);
//   t = t->complete(TaskSuccess{done_at, 0, "built", std::nullopt, std::nullopt});
//
// A task read from a document is not validated; its next operation is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "base/text_formatter.hpp"
#include "domain/ids.hpp"
#include "domain/work/background_task_result.hpp"
#include "domain/work/conversation.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

// A command started on an agent's behalf.
struct CommandTask {
  std::string label;
  friend bool operator==(const CommandTask&, const CommandTask&) = default;
};
// An agent-to-agent request answered by a headless session of the target.
struct HeadlessRendezvousTask {
  std::optional<AgentId> requester_agent_id;
  AgentId target_agent_id;
  TicketId ticket_id;
  ConversationId conversation_id;
  friend bool operator==(const HeadlessRendezvousTask&, const HeadlessRendezvousTask&) = default;
};
struct SessionResumeTask {
  AgentId agent_id;
  std::optional<ScheduleId> schedule_id;
  std::optional<std::string> conversation_id;
  friend bool operator==(const SessionResumeTask&, const SessionResumeTask&) = default;
};
struct MaintenanceTask {
  std::string label;
  friend bool operator==(const MaintenanceTask&, const MaintenanceTask&) = default;
};
using BackgroundTaskKind =
    std::variant<CommandTask, HeadlessRendezvousTask, SessionResumeTask, MaintenanceTask>;

enum class BackgroundTaskState : std::uint8_t {
  Queued,
  Running,
  Waiting,
  Completed,
  Failed,
  Cancelled,
  Expired,
};

constexpr bool is_terminal(BackgroundTaskState s) { return s >= BackgroundTaskState::Completed; }
// "Queued", "Running", ...: how errors name a state.
std::string_view state_name(BackgroundTaskState s);
// "queued", "running", ...: the state as stored and sent.
std::string_view wire_name(BackgroundTaskState s);
// "command", "headlessRendezvous", "sessionResume" or "maintenance".
std::string_view wire_name(const BackgroundTaskKind& kind);
// The terminal state each outcome ends a task in.
BackgroundTaskState state_for(const BackgroundTaskResult& result);

enum class BackgroundTaskWakePolicy : std::uint8_t { WakeOwner, RecordOnly };

inline constexpr std::size_t kTaskLabelMaxChars = 160;
inline constexpr std::size_t kTaskTextMaxBytes = 65536;
inline constexpr std::size_t kTaskTailMaxBytes = 16384;

struct BackgroundTaskError {
  struct LabelEmpty {
    static constexpr std::string_view kText = "background task label is empty";
  };
  // The label's limit is in characters, although the text says bytes.
  struct FieldTooLong {
    static constexpr std::string_view kText = "background task field `{}` exceeds {} bytes";
    std::string_view key;
    std::size_t limit = 0;
  };
  struct InvalidTimestamps {
    static constexpr std::string_view kText = "invalid background task timestamps";
  };
  struct InvalidTransition {
    static constexpr std::string_view kText =
        "invalid background task state transition from {} to {}";
    BackgroundTaskState from = BackgroundTaskState::Queued;
    BackgroundTaskState to = BackgroundTaskState::Queued;
  };
  struct ResultRequired {
    static constexpr std::string_view kText = "background task terminal state requires a result";
  };
  struct ResultNotAllowed {
    static constexpr std::string_view kText =
        "background task non-terminal state cannot carry a result";
  };
  struct CompletionAlreadyDelivered {
    static constexpr std::string_view kText = "background task completion was already delivered";
  };
  KAVO_ERROR_ENUM(BackgroundTaskError, LabelEmpty, FieldTooLong, InvalidTimestamps,
                  InvalidTransition, ResultRequired, ResultNotAllowed, CompletionAlreadyDelivered);
};

struct BackgroundTask;
using BackgroundTaskResultOr = Result<BackgroundTask, BackgroundTaskError>;

struct BackgroundTask {
  TaskId id;
  ProjectId project_id;
  // The agent its completion is delivered to.
  AgentId owner_agent_id;
  BackgroundTaskKind kind;
  BackgroundTaskState state = BackgroundTaskState::Queued;
  BackgroundTaskWakePolicy wake_policy = BackgroundTaskWakePolicy::WakeOwner;
  std::uint64_t created_at_ms = 0;
  std::uint64_t updated_at_ms = 0;
  std::optional<std::uint64_t> deadline_ms;
  // Present exactly when the state is terminal.
  std::optional<BackgroundTaskResult> result;
  bool completion_delivered = false;

  // A queued task; the kind and its label are kept as given.
  static BackgroundTaskResultOr create(TaskId id, ProjectId project_id, AgentId owner_agent_id,
                                       BackgroundTaskKind kind,
                                       BackgroundTaskWakePolicy wake_policy, std::uint64_t now_ms,
                                       std::optional<std::uint64_t> deadline_ms);
  // To a non-terminal state; terminal states are entered by `complete`.
  BackgroundTaskResultOr transition(BackgroundTaskState target, std::uint64_t now_ms) const;
  // To the terminal state of the result's outcome, stamped with its end.
  BackgroundTaskResultOr complete(BackgroundTaskResult result) const;
  // Once, on a finished task.
  BackgroundTaskResultOr mark_completion_delivered() const;
  // The first rule the task breaks, in the fixed order of checks.
  Result<void, BackgroundTaskError> validate() const;

  friend bool operator==(const BackgroundTask&, const BackgroundTask&) = default;
};

enum class BackgroundTaskTime : std::uint8_t { Created, Updated };

// Stable, oldest first by the given time, ties by id (ids compare as their
// 16 bytes), so every list of tasks comes out in one order.
void sort_by_time(std::vector<BackgroundTask>& tasks, BackgroundTaskTime time);

KAVO_JSON_CODEC(CommandTask);
KAVO_JSON_CODEC(HeadlessRendezvousTask);
KAVO_JSON_CODEC(SessionResumeTask);
KAVO_JSON_CODEC(MaintenanceTask);
KAVO_JSON_CODEC(BackgroundTaskKind);
KAVO_JSON_CODEC(BackgroundTaskState);
KAVO_JSON_CODEC(BackgroundTaskWakePolicy);
KAVO_JSON_CODEC(BackgroundTask);

}  // namespace kavo::domain

template <>
struct fmt::formatter<kavo::domain::BackgroundTaskState> : kavo::TextFormatter {
  auto format(kavo::domain::BackgroundTaskState s, fmt::format_context& ctx) const {
    return write(kavo::domain::state_name(s), ctx);
  }
};
