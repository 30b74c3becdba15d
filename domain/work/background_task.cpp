#include "domain/work/background_task.hpp"

#include <algorithm>
#include <utility>

#include "base/error_enum_format.hpp"
#include "base/invariant.hpp"
#include "base/overloaded.hpp"
#include "domain/validation.hpp"
#include "json/codec.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(BackgroundTaskError)

using State = BackgroundTaskState;
using Error = BackgroundTaskError;

std::string_view state_name(State s) {
  switch (s) {
    case State::Queued: return "Queued";
    case State::Running: return "Running";
    case State::Waiting: return "Waiting";
    case State::Completed: return "Completed";
    case State::Failed: return "Failed";
    case State::Cancelled: return "Cancelled";
    case State::Expired: return "Expired";
  }
  KAVO_INVARIANT(false, "background task state outside its declared values");
}

std::string_view wire_name(State s) {
  switch (s) {
    case State::Queued: return "queued";
    case State::Running: return "running";
    case State::Waiting: return "waiting";
    case State::Completed: return "completed";
    case State::Failed: return "failed";
    case State::Cancelled: return "cancelled";
    case State::Expired: return "expired";
  }
  KAVO_INVARIANT(false, "background task state outside its declared values");
}

std::string_view wire_name(const BackgroundTaskKind& kind) {
  static constexpr std::string_view kNames[] = {"command", "headlessRendezvous", "sessionResume",
                                                "maintenance"};
  return kNames[kind.index()];
}

State state_for(const BackgroundTaskResult& result) {
  return std::visit(Overloaded{
                        [](const TaskSuccess&) { return State::Completed; },
                        [](const TaskFailure&) { return State::Failed; },
                        [](const TaskCancelled&) { return State::Cancelled; },
                        [](const TaskExpired&) { return State::Expired; },
                    },
                    result);
}

namespace {

std::unexpected<Error> fail(auto variant) { return std::unexpected(Error{std::move(variant)}); }

Result<void, Error> check_label(const BackgroundTaskKind& kind) {
  const std::string* label = nullptr;
  if (const auto* c = std::get_if<CommandTask>(&kind)) label = &c->label;
  if (const auto* m = std::get_if<MaintenanceTask>(&kind)) label = &m->label;
  if (label == nullptr) return {};
  if (validation::trim_white_space(*label).empty()) return fail(Error::LabelEmpty{});
  if (validation::count_chars(*label) > kTaskLabelMaxChars)
    return fail(Error::FieldTooLong{"label", kTaskLabelMaxChars});
  return {};
}

Result<void, Error> check_bytes(const std::string& text, std::string_view key, std::size_t limit) {
  if (text.size() > limit) return fail(Error::FieldTooLong{key, limit});
  return {};
}

Result<void, Error> check_tails(const std::optional<std::string>& out,
                                const std::optional<std::string>& err) {
  if (out) KAVO_TRY(check_bytes(*out, "stdout_tail", kTaskTailMaxBytes));
  if (err) KAVO_TRY(check_bytes(*err, "stderr_tail", kTaskTailMaxBytes));
  return {};
}

Result<void, Error> check_result_texts(const BackgroundTaskResult& result) {
  return std::visit(Overloaded{
                        [](const TaskSuccess& r) -> Result<void, Error> {
                          KAVO_TRY(check_bytes(r.summary, "summary", kTaskTextMaxBytes));
                          return check_tails(r.stdout_tail, r.stderr_tail);
                        },
                        [](const TaskFailure& r) -> Result<void, Error> {
                          KAVO_TRY(check_bytes(r.error, "error", kTaskTextMaxBytes));
                          return check_tails(r.stdout_tail, r.stderr_tail);
                        },
                        [](const auto& r) -> Result<void, Error> {
                          return check_bytes(r.reason, "reason", kTaskTextMaxBytes);
                        },
                    },
                    result);
}

// The transition table of `transition`, for non-terminal targets.
bool transition_allowed(State from, State to) {
  switch (from) {
    case State::Queued: return to == State::Running;
    case State::Running: return to == State::Waiting;
    case State::Waiting: return to == State::Running;
    default: return false;
  }
}

// The completion table of `complete`: a queued task may only be stopped.
bool completion_allowed(State from, State to) {
  switch (from) {
    case State::Queued: return to == State::Cancelled || to == State::Expired;
    case State::Running:
    case State::Waiting: return true;
    default: return false;
  }
}

BackgroundTaskResultOr validated(BackgroundTask task) {
  KAVO_TRY(task.validate());
  return task;
}

}  // namespace

Result<void, Error> BackgroundTask::validate() const {
  KAVO_TRY(check_label(kind));
  if (updated_at_ms < created_at_ms || (deadline_ms && *deadline_ms < created_at_ms))
    return fail(Error::InvalidTimestamps{});
  if (!result) {
    if (is_terminal(state) || completion_delivered) return fail(Error::ResultRequired{});
    return {};
  }
  if (!is_terminal(state)) return fail(Error::ResultNotAllowed{});
  KAVO_TRY(check_result_texts(*result));
  const State required = state_for(*result);
  if (state != required) return fail(Error::InvalidTransition{state, required});
  if (finished_at_ms(*result) < created_at_ms) return fail(Error::InvalidTimestamps{});
  return {};
}

BackgroundTaskResultOr BackgroundTask::create(TaskId id, ProjectId project_id,
                                              AgentId owner_agent_id, BackgroundTaskKind kind,
                                              BackgroundTaskWakePolicy wake_policy,
                                              std::uint64_t now_ms,
                                              std::optional<std::uint64_t> deadline_ms) {
  KAVO_TRY(check_label(kind));
  return validated(BackgroundTask{id, project_id, owner_agent_id, std::move(kind), State::Queued,
                                  wake_policy, now_ms, now_ms, deadline_ms, std::nullopt, false});
}

BackgroundTaskResultOr BackgroundTask::transition(State target, std::uint64_t now_ms) const {
  if (now_ms < updated_at_ms) return fail(Error::InvalidTimestamps{});
  if (is_terminal(target)) return fail(Error::ResultRequired{});
  if (!transition_allowed(state, target)) return fail(Error::InvalidTransition{state, target});
  BackgroundTask next = *this;
  next.state = target;
  next.updated_at_ms = now_ms;
  return validated(std::move(next));
}

BackgroundTaskResultOr BackgroundTask::complete(BackgroundTaskResult outcome) const {
  KAVO_TRY(check_result_texts(outcome));
  const std::uint64_t finished = finished_at_ms(outcome);
  if (finished < updated_at_ms) return fail(Error::InvalidTimestamps{});
  const State target = state_for(outcome);
  if (!completion_allowed(state, target)) return fail(Error::InvalidTransition{state, target});
  BackgroundTask next = *this;
  next.state = target;
  next.updated_at_ms = finished;
  next.result = std::move(outcome);
  return validated(std::move(next));
}

BackgroundTaskResultOr BackgroundTask::mark_completion_delivered() const {
  if (!is_terminal(state)) return fail(Error::ResultRequired{});
  if (completion_delivered) return fail(Error::CompletionAlreadyDelivered{});
  BackgroundTask next = *this;
  next.completion_delivered = true;
  return validated(std::move(next));
}

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<CommandTask>) {
  using R = CommandTask;
  return json::record<R>("variant BackgroundTaskKind::Command", json::required("label", &R::label));
}
KAVO_JSON_DEFINE(CommandTask)

constexpr auto json_schema(json::Tag<HeadlessRendezvousTask>) {
  using R = HeadlessRendezvousTask;
  return json::record<R>("variant BackgroundTaskKind::HeadlessRendezvous",
                         json::optional("requester_agent_id", &R::requester_agent_id),
                         json::required("target_agent_id", &R::target_agent_id),
                         json::required("ticket_id", &R::ticket_id),
                         json::required("conversation_id", &R::conversation_id));
}
KAVO_JSON_DEFINE(HeadlessRendezvousTask)

constexpr auto json_schema(json::Tag<SessionResumeTask>) {
  using R = SessionResumeTask;
  return json::record<R>("variant BackgroundTaskKind::SessionResume",
                         json::required("agent_id", &R::agent_id),
                         json::optional("schedule_id", &R::schedule_id),
                         json::optional("conversation_id", &R::conversation_id));
}
KAVO_JSON_DEFINE(SessionResumeTask)

constexpr auto json_schema(json::Tag<MaintenanceTask>) {
  using R = MaintenanceTask;
  return json::record<R>("variant BackgroundTaskKind::Maintenance",
                         json::required("label", &R::label));
}
KAVO_JSON_DEFINE(MaintenanceTask)

constexpr auto json_schema(json::Tag<BackgroundTaskKind>) {
  return json::internally_tagged<BackgroundTaskKind>(
      "BackgroundTaskKind", "kind", json::alternative<CommandTask>("command"),
      json::alternative<HeadlessRendezvousTask>("headlessRendezvous"),
      json::alternative<SessionResumeTask>("sessionResume"),
      json::alternative<MaintenanceTask>("maintenance"));
}
KAVO_JSON_DEFINE(BackgroundTaskKind)

constexpr auto json_schema(json::Tag<BackgroundTaskState>) {
  return json::names<State>({{State::Queued, "queued"},
                             {State::Running, "running"},
                             {State::Waiting, "waiting"},
                             {State::Completed, "completed"},
                             {State::Failed, "failed"},
                             {State::Cancelled, "cancelled"},
                             {State::Expired, "expired"}});
}
KAVO_JSON_DEFINE(BackgroundTaskState)

constexpr auto json_schema(json::Tag<BackgroundTaskWakePolicy>) {
  using P = BackgroundTaskWakePolicy;
  return json::names<P>({{P::WakeOwner, "wakeOwner"}, {P::RecordOnly, "recordOnly"}});
}
KAVO_JSON_DEFINE(BackgroundTaskWakePolicy)

constexpr auto json_schema(json::Tag<BackgroundTask>) {
  using R = BackgroundTask;
  return json::record<R>(
      "BackgroundTask", json::required("id", &R::id), json::required("projectId", &R::project_id),
      json::required("ownerAgentId", &R::owner_agent_id), json::required("kind", &R::kind),
      json::required("state", &R::state), json::required("wakePolicy", &R::wake_policy),
      json::required("createdAtMs", &R::created_at_ms),
      json::required("updatedAtMs", &R::updated_at_ms),
      json::optional("deadlineMs", &R::deadline_ms), json::optional("result", &R::result),
      json::required("completionDelivered", &R::completion_delivered));
}
KAVO_JSON_DEFINE(BackgroundTask)

void sort_by_time(std::vector<BackgroundTask>& tasks, BackgroundTaskTime time) {
  const auto key = [time](const BackgroundTask& t) {
    return time == BackgroundTaskTime::Created ? t.created_at_ms : t.updated_at_ms;
  };
  std::stable_sort(tasks.begin(), tasks.end(),
                   [&](const BackgroundTask& a, const BackgroundTask& b) {
                     const auto ka = key(a), kb = key(b);
                     if (ka != kb) return ka < kb;
                     return a.id < b.id;
                   });
}

}  // namespace kavo::domain
