#include "domain/work/background_task.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "json/json.hpp"

namespace kavo::domain {
namespace {

using State = BackgroundTaskState;

template <class T>
std::string refusal(const Result<T, BackgroundTaskError>& r) {
  return r ? std::string() : r.error().message();
}

Uuid uuid_of(int n) {
  Uuid::Bytes b{};
  b[15] = static_cast<std::uint8_t>(n);
  return Uuid(b);
}

BackgroundTaskResult result_for(State s, std::uint64_t at) {
  switch (s) {
    case State::Completed: return TaskSuccess{at, 0, "ok", std::nullopt, std::nullopt};
    case State::Failed: return TaskFailure{at, 1, "bad", std::nullopt, std::nullopt};
    case State::Cancelled: return TaskCancelled{at, "stop"};
    default: return TaskExpired{at, "late"};
  }
}

// A task in `state`, updated at 100, carrying the matching result when
// terminal.
BackgroundTask task_in(State state) {
  BackgroundTask t{TaskId::from_uuid(uuid_of(1)),
                   ProjectId::from_uuid(uuid_of(2)),
                   AgentId::from_uuid(uuid_of(3)),
                   CommandTask{"build"},
                   state,
                   BackgroundTaskWakePolicy::WakeOwner,
                   50,
                   100,
                   std::nullopt,
                   std::nullopt,
                   false};
  if (is_terminal(state)) t.result = result_for(state, 100);
  return t;
}

const std::string kTimestamps = "invalid background task timestamps";
const std::string kResultRequired = "background task terminal state requires a result";
std::string transition_text(std::string_view from, std::string_view to) {
  return "invalid background task state transition from " + std::string(from) + " to " +
         std::string(to);
}

// The whole lifecycle as one table: (state, operation, argument) -> the
// state reached, or the refusal.
TEST(BackgroundTask, LifecycleTable) {
  enum class Op { Transition, Complete, Deliver };
  struct Case {
    State from;
    Op op;
    State target;  // transition target, or the state of the result's outcome
    std::uint64_t at;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {State::Queued, Op::Transition, State::Running, 100, ""},
      {State::Queued, Op::Transition, State::Queued, 100, transition_text("Queued", "Queued")},
      {State::Queued, Op::Transition, State::Waiting, 100, transition_text("Queued", "Waiting")},
      {State::Running, Op::Transition, State::Waiting, 100, ""},
      {State::Running, Op::Transition, State::Running, 100, transition_text("Running", "Running")},
      {State::Running, Op::Transition, State::Queued, 100, transition_text("Running", "Queued")},
      {State::Waiting, Op::Transition, State::Running, 100, ""},
      {State::Waiting, Op::Transition, State::Queued, 100, transition_text("Waiting", "Queued")},
      {State::Running, Op::Transition, State::Completed, 100, kResultRequired},
      {State::Completed, Op::Transition, State::Running, 100,
       transition_text("Completed", "Running")},
      {State::Expired, Op::Transition, State::Failed, 100, kResultRequired},
      // The time check comes before the table.
      {State::Queued, Op::Transition, State::Queued, 99, kTimestamps},
      {State::Queued, Op::Complete, State::Completed, 100, transition_text("Queued", "Completed")},
      {State::Queued, Op::Complete, State::Failed, 100, transition_text("Queued", "Failed")},
      {State::Queued, Op::Complete, State::Cancelled, 100, ""},
      {State::Queued, Op::Complete, State::Expired, 100, ""},
      {State::Running, Op::Complete, State::Completed, 100, ""},
      {State::Running, Op::Complete, State::Failed, 100, ""},
      {State::Waiting, Op::Complete, State::Expired, 100, ""},
      {State::Running, Op::Complete, State::Completed, 99, kTimestamps},
      {State::Failed, Op::Complete, State::Cancelled, 100, transition_text("Failed", "Cancelled")},
      {State::Running, Op::Deliver, State::Running, 0, kResultRequired},
      {State::Cancelled, Op::Deliver, State::Cancelled, 0, ""},
  };
  for (const Case& c : cases) {
    const BackgroundTask before = task_in(c.from);
    BackgroundTaskResultOr r = [&] {
      switch (c.op) {
        case Op::Transition: return before.transition(c.target, c.at);
        case Op::Complete: return before.complete(result_for(c.target, c.at));
        default: return before.mark_completion_delivered();
      }
    }();
    const std::string what = std::string(state_name(c.from)) + " op " +
                             std::to_string(static_cast<int>(c.op)) + " " +
                             std::string(state_name(c.target));
    EXPECT_EQ(refusal(r), c.refusal) << what;
    EXPECT_EQ(before, task_in(c.from)) << what;
    if (!r) continue;
    if (c.op == Op::Deliver) {
      EXPECT_TRUE(r->completion_delivered);
      EXPECT_EQ(r->updated_at_ms, before.updated_at_ms);
      EXPECT_EQ(refusal(r->mark_completion_delivered()),
                "background task completion was already delivered");
    } else {
      EXPECT_EQ(r->state, c.target) << what;
      EXPECT_EQ(r->updated_at_ms, c.at) << what;
      EXPECT_EQ(r->result.has_value(), c.op == Op::Complete) << what;
    }
  }
}

TEST(BackgroundTask, CreateChecksLabelThenDeadline) {
  const std::string four_bytes = "\xF0\x9F\x98\x80";
  std::string label160;
  for (int i = 0; i < 160; ++i) label160 += four_bytes;
  struct Case {
    BackgroundTaskKind kind;
    std::optional<std::uint64_t> deadline;
    std::string refusal;
  };
  const Case cases[] = {
      {CommandTask{"   "}, std::nullopt, "background task label is empty"},
      {MaintenanceTask{"\xE3\x80\x80"}, std::nullopt, "background task label is empty"},
      {CommandTask{label160}, 1000, ""},
      {CommandTask{label160 + "x"}, std::nullopt,
       "background task field `label` exceeds 160 bytes"},
      // The label comes before the deadline.
      {CommandTask{""}, 999, "background task label is empty"},
      {CommandTask{" a "}, 1000, ""},
      {CommandTask{"a"}, 999, kTimestamps},
      {HeadlessRendezvousTask{}, std::nullopt, ""},
      {SessionResumeTask{}, 999, kTimestamps},
  };
  for (const Case& c : cases) {
    const auto r = BackgroundTask::create(TaskId{}, ProjectId{}, AgentId{}, c.kind,
                                          BackgroundTaskWakePolicy::RecordOnly, 1000, c.deadline);
    EXPECT_EQ(refusal(r), c.refusal) << json::write_compact(c.kind);
    if (!r) continue;
    EXPECT_EQ(r->kind, c.kind);
    EXPECT_EQ(r->state, State::Queued);
    EXPECT_EQ(r->created_at_ms, 1000u);
    EXPECT_EQ(r->updated_at_ms, 1000u);
    EXPECT_EQ(r->wake_policy, BackgroundTaskWakePolicy::RecordOnly);
    EXPECT_FALSE(r->completion_delivered);
  }
}

TEST(BackgroundTask, CompleteBoundsTextsBeforeTimeAndState) {
  const std::string k64(65536, 'x');
  const std::string k16(16384, 'y');
  struct Case {
    BackgroundTaskResult result;
    std::string refusal;
  };
  const Case cases[] = {
      {TaskSuccess{100, std::nullopt, k64, k16, k16}, ""},
      {TaskSuccess{100, std::nullopt, k64 + "x", std::nullopt, std::nullopt},
       "background task field `summary` exceeds 65536 bytes"},
      {TaskSuccess{100, std::nullopt, "", k16 + "y", std::nullopt},
       "background task field `stdout_tail` exceeds 16384 bytes"},
      {TaskFailure{100, std::nullopt, "e", k16, k16 + "y"},
       "background task field `stderr_tail` exceeds 16384 bytes"},
      {TaskFailure{100, -1, k64 + "x", k16 + "y", std::nullopt},
       "background task field `error` exceeds 65536 bytes"},
      {TaskExpired{100, k64 + "x"}, "background task field `reason` exceeds 65536 bytes"},
      // Bounds before the time check.
      {TaskCancelled{1, k64 + "x"}, "background task field `reason` exceeds 65536 bytes"},
      {TaskCancelled{1, ""}, kTimestamps},
  };
  for (const Case& c : cases) {
    const auto r = task_in(State::Waiting).complete(c.result);
    EXPECT_EQ(refusal(r), c.refusal) << c.refusal;
    if (r) {
      EXPECT_EQ(r->result, c.result);
    }
  }
  // Over-long text is refused even where the state would be.
  EXPECT_EQ(refusal(task_in(State::Completed).complete(TaskSuccess{100, {}, k64 + "x", {}, {}})),
            "background task field `summary` exceeds 65536 bytes");
}

TEST(BackgroundTask, StoredTasksThatBreakTheRuleFailTheirNextOperation) {
  BackgroundTask no_result = task_in(State::Completed);
  no_result.result.reset();
  EXPECT_EQ(refusal(no_result.validate()), kResultRequired);
  EXPECT_EQ(refusal(no_result.mark_completion_delivered()), kResultRequired);
  EXPECT_EQ(refusal(no_result.complete(result_for(State::Failed, 200))),
            transition_text("Completed", "Failed"));

  BackgroundTask mismatched = task_in(State::Completed);
  mismatched.result = result_for(State::Failed, 100);
  EXPECT_EQ(refusal(mismatched.mark_completion_delivered()),
            transition_text("Completed", "Failed"));

  BackgroundTask early = task_in(State::Cancelled);
  early.result = TaskCancelled{10, "x"};
  EXPECT_EQ(refusal(early.validate()), kTimestamps);

  BackgroundTask running_with_result = task_in(State::Running);
  running_with_result.result = result_for(State::Completed, 100);
  EXPECT_EQ(refusal(running_with_result.validate()),
            "background task non-terminal state cannot carry a result");

  BackgroundTask delivered_early = task_in(State::Running);
  delivered_early.completion_delivered = true;
  EXPECT_EQ(refusal(delivered_early.validate()), kResultRequired);

  BackgroundTask long_failure = task_in(State::Failed);
  long_failure.result = TaskFailure{100, {}, std::string(65537, 'e'), {}, {}};
  EXPECT_EQ(refusal(long_failure.validate()), "background task field `error` exceeds 65536 bytes");
}

const std::string kTaskJson = R"({
  "id": "00000000-0000-0000-0000-000000000001",
  "projectId": "00000000-0000-0000-0000-000000000002",
  "ownerAgentId": "00000000-0000-0000-0000-000000000003",
  "kind": {
    "kind": "headlessRendezvous",
    "requester_agent_id": null,
    "target_agent_id": "00000000-0000-0000-0000-000000000004",
    "ticket_id": "00000000-0000-0000-0000-000000000005",
    "conversation_id": "00000000-0000-0000-0000-000000000006"
  },
  "state": "failed",
  "wakePolicy": "recordOnly",
  "createdAtMs": 50,
  "updatedAtMs": 100,
  "deadlineMs": null,
  "result": {
    "outcome": "failure",
    "finished_at_ms": 100,
    "exit_code": null,
    "error": "lost",
    "stdout_tail": null,
    "stderr_tail": null
  },
  "completionDelivered": false
})";

TEST(BackgroundTaskJson, WritesElevenKeysWithNullsAndReadsBack) {
  BackgroundTask t = task_in(State::Failed);
  t.kind = HeadlessRendezvousTask{std::nullopt, AgentId::from_uuid(uuid_of(4)),
                                  TicketId::from_uuid(uuid_of(5)),
                                  ConversationId::from_uuid(uuid_of(6))};
  t.wake_policy = BackgroundTaskWakePolicy::RecordOnly;
  t.result = TaskFailure{100, std::nullopt, "lost", std::nullopt, std::nullopt};
  EXPECT_EQ(json::write(t), kTaskJson);
  EXPECT_EQ(json::read<BackgroundTask>(kTaskJson), t);
}

TEST(BackgroundTaskJson, ReaderRules) {
  const std::string head = R"({"id":"00000000-0000-0000-0000-000000000001",)"
                           R"("projectId":"00000000-0000-0000-0000-000000000002",)"
                           R"("ownerAgentId":"00000000-0000-0000-0000-000000000003",)";
  const std::string cmd = R"("kind":{"label":"b","kind":"command"},)";
  const std::string rest = R"("state":"queued","wakePolicy":"wakeOwner","createdAtMs":1,)"
                           R"("updatedAtMs":1)";
  struct Case {
    std::string doc;
    bool accepted;
  };
  const Case cases[] = {
      {head + cmd + rest + R"(,"completionDelivered":false})", true},
      {head + cmd + rest + "}", false},
      {head + cmd + rest + R"(,"completionDelivered":false,"extra":[1]})", true},
      {head + cmd + rest + R"(,"completionDelivered":false,"updatedAtMs":2})", false},
      {head + R"("kind":{"label":"b"},)" + rest + R"(,"completionDelivered":false})", false},
      {head + R"("kind":{"kind":"Command","label":"b"},)" + rest +
           R"(,"completionDelivered":false})",
       false},
      {head + R"("kind":{"kind":"command"},)" + rest + R"(,"completionDelivered":false})", false},
      {head + R"("kind":{"kind":"command","label":"a","label":"b"},)" + rest +
           R"(,"completionDelivered":false})",
       false},
      {head +
           R"("kind":{"kind":"sessionResume","agent_id":"00000000-0000-0000-0000-000000000009"},)" +
           rest + R"(,"completionDelivered":false})",
       true},
      {head +
           R"("kind":{"kind":"headlessRendezvous","ticket_id":"00000000-0000-0000-0000-000000000009","conversation_id":"00000000-0000-0000-0000-000000000009"},)" +
           rest + R"(,"completionDelivered":false})",
       false},
      {head + cmd +
           R"("state":"paused","wakePolicy":"wakeOwner","createdAtMs":1,"updatedAtMs":1,"completionDelivered":false})",
       false},
      {head + cmd +
           R"("state":"queued","wakePolicy":"wake","createdAtMs":1,"updatedAtMs":1,"completionDelivered":false})",
       false},
  };
  for (const Case& c : cases) {
    const auto r = json::read<BackgroundTask>(c.doc);
    EXPECT_EQ(r.has_value(), c.accepted) << c.doc << "\n" << (r ? "" : r.error().text());
    if (r) {
      EXPECT_EQ(json::read<BackgroundTask>(json::write(*r)), r);
    }
  }
  const auto absent =
      json::read<BackgroundTask>(head + cmd + rest + R"(,"completionDelivered":false})");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->deadline_ms);
  EXPECT_NE(json::write(*absent).find("\"deadlineMs\": null,\n  \"result\": null,"),
            std::string::npos);
}

TEST(BackgroundTaskResultJson, KeysNullsAndStrayKeys) {
  struct Case {
    std::string doc;
    std::string written;  // empty when refused
  };
  const Case cases[] = {
      {R"({"finished_at_ms":1,"summary":"s","outcome":"success"})",
       R"({"outcome":"success","finished_at_ms":1,"exit_code":null,"summary":"s","stdout_tail":null,"stderr_tail":null})"},
      {R"({"outcome":"failure","finished_at_ms":1,"exit_code":-1,"error":"e","summary":"x","stderr_tail":"t"})",
       R"({"outcome":"failure","finished_at_ms":1,"exit_code":-1,"error":"e","stdout_tail":null,"stderr_tail":"t"})"},
      {R"({"outcome":"cancelled","finished_at_ms":2,"reason":"r"})",
       R"({"outcome":"cancelled","finished_at_ms":2,"reason":"r"})"},
      {R"({"outcome":"expired","finished_at_ms":2,"reason":"r","exit_code":3})",
       R"({"outcome":"expired","finished_at_ms":2,"reason":"r"})"},
      {R"({"outcome":"Success","finished_at_ms":1,"summary":"s"})", ""},
      {R"({"outcome":"success","finished_at_ms":1})", ""},
      {R"({"outcome":"success","finished_at_ms":1,"summary":null})", ""},
      {R"({"outcome":"expired","finished_at_ms":1})", ""},
      {R"({"outcome":"cancelled","reason":"r"})", ""},
      {R"({"finished_at_ms":1,"reason":"r"})", ""},
      {R"({"outcome":"cancelled","outcome":"cancelled","finished_at_ms":1,"reason":"r"})", ""},
      {R"({"outcome":"failure","finished_at_ms":1,"error":"e","exit_code":2147483648})", ""},
      {R"({"outcome":"cancelled","finished_at_ms":-1,"reason":"r"})", ""},
  };
  for (const Case& c : cases) {
    const auto r = json::read<BackgroundTaskResult>(c.doc);
    EXPECT_EQ(r ? json::write_compact(*r) : std::string(), c.written) << c.doc;
  }
}

}  // namespace
}  // namespace kavo::domain
