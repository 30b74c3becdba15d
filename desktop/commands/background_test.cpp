#include "backend/core/modules/background.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "backend/dto/work_state.hpp"
#include "desktop/testing/command_fixture.hpp"
#include "domain/ports/memory_store.hpp"
#include "domain/ports/secret_store.hpp"
#include "domain/ports/skill_store.hpp"
#include "domain/ports/template_store.hpp"
#include "domain/work/background_task.hpp"
#include "infrastructure/testing/eventually.hpp"

// A namespace per file: CI compiles several test files as one unit.
namespace kavo::desktop::commands::testing::background_test {
namespace {

using infrastructure::testing::eventually;

namespace dto = backend::dto;

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kQ = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kA = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr std::string_view kB = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

struct BackgroundCommands : CommandTest {
  BackgroundCommands() { project = add_project("proj", std::string(kP)); }

  // A spawn request of `sh -c <script>` in the project's folder; `extra`
  // adds keys.
  std::string spawn(std::string_view script, std::string_view extra = "") {
    return call("spawn_background_command",
                fmt::format(R"({{"request":{{"projectId":"{}","ownerAgentId":"{}","label":"build",)"
                            R"("command":"/bin/sh","args":["-c","{}"],"cwd":"{}"{}}}}})",
                            kP, kA, script, project.root.text(), extra));
  }

  // The task an answer carries.
  static dto::BackgroundTaskDto task_of(const std::string& answer) {
    auto t = json::read<dto::BackgroundTaskDto>(answer.substr(3));
    EXPECT_TRUE(t) << answer;
    return t ? *t : dto::BackgroundTaskDto{};
  }

  domain::BackgroundTask stored(domain::TaskId id) {
    auto t = core->background->background_tasks->get(id);
    EXPECT_TRUE(t && *t);
    return t && *t ? **t : domain::BackgroundTask{};
  }

  // Stored finished and gone from the owner's open tasks, which the store
  // updates just after the document.
  bool finished(domain::TaskId id) {
    auto t = core->background->background_tasks->get(id);
    if (!t || !*t || !domain::is_terminal((*t)->state)) return false;
    auto open = core->background->background_tasks->list_open_for_agent((*t)->owner_agent_id);
    return open && std::none_of(open->begin(), open->end(),
                                [&](const domain::BackgroundTask& o) { return o.id == id; });
  }

  domain::Project project;
};

// "{...}" of a task as the page receives it; `result` holds the result keys
// with a leading comma.
std::string task_json(std::string_view id, std::string_view owner, std::string_view project,
                      std::string_view kind, std::string_view state, std::string_view result,
                      std::uint64_t created, std::uint64_t updated) {
  return fmt::format(
      R"({{"taskId":"{}","ownerAgentId":"{}","projectId":"{}","kind":"{}","state":"{}"{},)"
      R"("createdAtMs":{},"updatedAtMs":{}}})",
      id, owner, project, kind, state, result, created, updated);
}

std::string task_json(const dto::BackgroundTaskDto& t, std::string_view state,
                      std::string_view result, std::uint64_t updated) {
  return task_json(t.task_id.to_string(), t.owner_agent_id.to_string(), t.project_id.to_string(),
                   t.kind, state, result, t.created_at_ms, updated);
}

TEST_F(BackgroundCommands, RefusedSpawnsStoreNothing) {
  const std::string root = project.root.text();
  auto request = [&](std::string_view project_id, std::string_view owner, std::string_view label,
                     std::string_view cwd, std::string_view extra = "") {
    return fmt::format(
        R"({{"request":{{"projectId":"{}","ownerAgentId":"{}","label":"{}","command":"true",)"
        R"("cwd":"{}"{}}}}})",
        project_id, owner, label, cwd, extra);
  };
  const std::string long_label(161, 'x');
  struct Case {
    std::string args;
    std::string answer;
  };
  const std::vector<Case> cases{
      {request("x", "y", "l", "relative"), err("INVALID", "invalid project id: x")},
      {request(kP, "y", "l", "relative"), err("INVALID", "invalid agent id: y")},
      {request(kP, kA, "l", "relative/dir"),
       err("INVALID", "invalid working directory: relative/dir")},
      {request(kP, kA, "l", "   "), err("INVALID", "invalid working directory:    ")},
      {request(kP, kA, "l", " /tmp"), err("INVALID", "invalid working directory:  /tmp")},
      {request(kP, kA, "l", ""), err("INVALID", "invalid working directory: ")},
      {request(kP, kA, " \\t ", root),
       err("INVALID", "invalid input: background task label is empty")},
      {request(kP, kA, long_label, root),
       err("INVALID", "invalid input: background task field `label` exceeds 160 bytes")},
      {request(kP, kA, "l", root, R"(,"deadlineMs":1)"),
       err("INVALID", "invalid input: invalid background task timestamps")},
      {request(kQ, kA, "l", root), err("STORE", "store error: not found")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call("spawn_background_command", c.args), c.answer) << c.args;

  const std::string negative =
      call("spawn_background_command", request(kP, kA, "l", root, R"(,"deadlineMs":-1)"));
  EXPECT_TRUE(
      negative.starts_with(R"(err "invalid args `request` for command `spawn_background_command`)"))
      << negative;

  const std::string owner = fmt::format(R"(,"agentId":"{}")", kA);
  EXPECT_EQ(call("list_background_tasks", fmt::format(R"({{"projectId":"{}"{}}})", kP, owner)),
            "ok []");
  EXPECT_FALSE(std::filesystem::exists(root + "/.kavoi"));
}

TEST_F(BackgroundCommands, LabelAndWorkingFolderLimitsAccepted) {
  // 160 letters of two bytes each.
  std::string label;
  for (int i = 0; i < 160; ++i) label += "é";
  const std::string answer =
      call("spawn_background_command",
           fmt::format(R"({{"request":{{"projectId":"{}","ownerAgentId":"{}","label":"{}",)"
                       R"("command":"/bin/sh","args":["-c","exit 0"],"cwd":"{}"}}}})",
                       kP, kA, label, project.root.text()));
  ASSERT_TRUE(answer.starts_with("ok ")) << answer;
  const auto t = task_of(answer);
  EXPECT_EQ(std::get<domain::CommandTask>(stored(t.task_id).kind).label, label);

  // Absolute by the rule, whatever this system makes of them: the runner
  // is asked to start them.
  for (std::string_view cwd : {R"(C:/work)", R"(C:\\work)", R"(\\\\server\\share)"}) {
    const std::string started =
        call("spawn_background_command",
             fmt::format(R"({{"request":{{"projectId":"{}","ownerAgentId":"{}","label":"l",)"
                         R"("command":"/bin/sh","cwd":"{}"}}}})",
                         kP, kA, cwd));
    EXPECT_FALSE(started.find("invalid working directory") != std::string::npos) << started;
  }
  EXPECT_TRUE(eventually([&] { return finished(t.task_id); }));
}

// A command that fails is listed with its result until delivered; the
// owner's open and finished tasks are listed with its id.
TEST_F(BackgroundCommands, SpawnedCommandRunsToItsResult) {
  const std::string answer = spawn("exit 3");
  ASSERT_TRUE(answer.starts_with("ok ")) << answer;
  const auto t = task_of(answer);
  EXPECT_EQ(answer, "ok " + task_json(t, "running", "", t.created_at_ms));

  const domain::BackgroundTask running = stored(t.task_id);
  EXPECT_EQ(running.wake_policy, domain::BackgroundTaskWakePolicy::WakeOwner);
  EXPECT_EQ(running.deadline_ms, std::nullopt);

  ASSERT_TRUE(eventually([&] { return finished(t.task_id); }));
  const domain::BackgroundTask failed = stored(t.task_id);
  const std::string listed =
      "ok [" +
      task_json(t, "failed", R"(,"exitCode":3,"summary":"command exited with code 3")",
                failed.updated_at_ms) +
      "]";
  EXPECT_EQ(call("list_background_tasks", fmt::format(R"({{"projectId":"{}"}})", kP)), listed);
  EXPECT_EQ(
      call("list_background_tasks", fmt::format(R"({{"projectId":"{}","agentId":"{}"}})", kP, kA)),
      listed);
  EXPECT_EQ(
      call("list_background_tasks", fmt::format(R"({{"projectId":"{}","agentId":"{}"}})", kP, kB)),
      "ok []");
  EXPECT_EQ(call("list_background_tasks", fmt::format(R"({{"projectId":"{}"}})", kQ)), "ok []");
  EXPECT_EQ(call("list_background_tasks", R"({"projectId":"nope"})"),
            err("INVALID", "invalid project id: nope"));
  EXPECT_EQ(call("list_background_tasks", fmt::format(R"({{"projectId":"{}","agentId":"x"}})", kP)),
            err("INVALID", "invalid agent id: x"));
}

// The start that fails is stored failed and cannot be retried.
TEST_F(BackgroundCommands, FailedStartIsStoredFailed) {
  const std::string answer =
      call("spawn_background_command",
           fmt::format(R"({{"request":{{"projectId":"{}","ownerAgentId":"{}","label":"ghost",)"
                       R"("command":"/nonexistent/kavo-ghost","cwd":"{}","recordOnly":true}}}})",
                       kP, kA, project.root.text()));
  const std::string runner_text =
      "pty spawn failed: cannot start /nonexistent/kavo-ghost: No such file or directory";
  EXPECT_EQ(answer, err("PROCESS", "process error: " + runner_text));
  // The stored failure keeps the runner error's whole text.

  const std::string listed =
      call("list_background_tasks", fmt::format(R"({{"projectId":"{}","agentId":"{}"}})", kP, kA));
  auto tasks = json::read<std::vector<dto::BackgroundTaskDto>>(listed.substr(3));
  ASSERT_TRUE(tasks && tasks->size() == 1) << listed;
  const auto& t = tasks->front();
  EXPECT_EQ(
      listed,
      "ok [" +
          task_json(
              t, "failed",
              fmt::format(
                  R"(,"summary":"failed to spawn background command: background task runner failed: {}")",
                  runner_text),
              t.updated_at_ms) +
          "]");
  EXPECT_EQ(stored(t.task_id).wake_policy, domain::BackgroundTaskWakePolicy::RecordOnly);
  EXPECT_EQ(call("retry_background_task", fmt::format(R"({{"taskId":"{}"}})", t.task_id)),
            err("INVALID", "invalid input: original command is no longer available for retry"));
}

TEST_F(BackgroundCommands, CancelStopsTheCommand) {
  const std::string answer = spawn("sleep 30");
  ASSERT_TRUE(answer.starts_with("ok ")) << answer;
  const auto t = task_of(answer);
  const std::string task = fmt::format(R"({{"taskId":"{}"}})", t.task_id);

  EXPECT_EQ(call("retry_background_task", task),
            err("INVALID", "invalid input: cannot retry a task that is still running"));
  // The runner ends the command on its own time.
  const std::string cancelled = call("cancel_background_task", task);
  EXPECT_TRUE(cancelled == "ok " + task_json(t, "running", "", t.created_at_ms) ||
              cancelled.find(R"("state":"cancelled")") != std::string::npos)
      << cancelled;
  ASSERT_TRUE(eventually([&] { return finished(t.task_id); }));
  const domain::BackgroundTask ended = stored(t.task_id);
  EXPECT_EQ(call("cancel_background_task", task),
            "ok " + task_json(t, "cancelled", R"(,"summary":"cancelled by request")",
                              ended.updated_at_ms));
  EXPECT_EQ(stored(t.task_id), ended);

  EXPECT_EQ(call("cancel_background_task", R"({"taskId":"99999999-9999-4999-8999-999999999999"})"),
            "ok null");
  EXPECT_EQ(call("cancel_background_task", R"({"taskId":"t1"})"),
            err("INVALID", "invalid task id: t1"));
  EXPECT_EQ(call("retry_background_task", R"({"taskId":"99999999-9999-4999-8999-999999999999"})"),
            err("NOT_FOUND", "not found: background task 99999999-9999-4999-8999-999999999999"));
  EXPECT_EQ(call("retry_background_task", R"({"taskId":""})"), err("INVALID", "invalid task id: "));
}

TEST_F(BackgroundCommands, RetryRunsTheCommandAgainAsANewTask) {
  const std::uint64_t far = 4102444800000;  // 2100
  const std::string answer =
      spawn("exit 3", fmt::format(R"(,"recordOnly":true,"deadlineMs":{})", far));
  ASSERT_TRUE(answer.starts_with("ok ")) << answer;
  const auto first = task_of(answer);
  EXPECT_EQ(stored(first.task_id).deadline_ms, far);
  ASSERT_TRUE(eventually([&] { return finished(first.task_id); }));
  const domain::BackgroundTask old = stored(first.task_id);

  const std::string again =
      call("retry_background_task", fmt::format(R"({{"taskId":"{}"}})", first.task_id));
  ASSERT_TRUE(again.starts_with("ok ")) << again;
  const auto second = task_of(again);
  EXPECT_NE(second.task_id, first.task_id);
  EXPECT_EQ(again, "ok " + task_json(second, "running", "", second.created_at_ms));
  EXPECT_EQ(second.owner_agent_id, first.owner_agent_id);
  EXPECT_EQ(second.project_id, first.project_id);
  const domain::BackgroundTask retried = stored(second.task_id);
  EXPECT_EQ(retried.kind, old.kind);
  EXPECT_EQ(retried.wake_policy, domain::BackgroundTaskWakePolicy::RecordOnly);
  EXPECT_EQ(retried.deadline_ms, std::nullopt);
  ASSERT_TRUE(eventually([&] { return finished(second.task_id); }));
  EXPECT_EQ(stored(first.task_id), old);
}

// Tasks written straight into the store, so that times and ids are chosen.
struct ListedTasks : BackgroundCommands {
  static domain::TaskId task_id(int n) {
    return id_of<domain::TaskId>(fmt::format("00000000-0000-4000-8000-{:012}", n));
  }

  domain::BackgroundTask put(int n, std::string_view project_id, std::string_view owner,
                             std::uint64_t created, std::optional<std::uint64_t> finished_at,
                             bool delivered = false,
                             domain::BackgroundTaskKind kind = domain::CommandTask{"t"}) {
    auto t = domain::BackgroundTask::create(
        task_id(n), id_of<domain::ProjectId>(project_id), id_of<domain::AgentId>(owner),
        std::move(kind), domain::BackgroundTaskWakePolicy::WakeOwner, created, std::nullopt);
    EXPECT_TRUE(t);
    t = t->transition(domain::BackgroundTaskState::Running, created);
    if (finished_at) {
      t = t->complete(domain::TaskSuccess{*finished_at, 0, "done", std::nullopt, std::nullopt});
      if (delivered) t = t->mark_completion_delivered();
    }
    EXPECT_TRUE(t);
    EXPECT_TRUE(core->background->background_tasks->create(*t));
    return *t;
  }
};

TEST_F(ListedTasks, OrderedByCreationThenId) {
  add_project("other", std::string(kQ));
  const auto rendezvous = domain::HeadlessRendezvousTask{
      std::nullopt, id_of<domain::AgentId>(kB),
      id_of<domain::TicketId>("cccccccc-cccc-4ccc-8ccc-cccccccccccc"),
      id_of<domain::ConversationId>("dddddddd-dddd-4ddd-8ddd-dddddddddddd")};
  // Three at the same millisecond, finished in the reverse order of their
  // ids, so that neither the order of writing nor of finishing is theirs.
  put(3, kP, kA, 200, 1000);
  put(1, kP, kA, 200, 3000);
  put(2, kP, kA, 200, 2000);
  put(4, kP, kA, 100, std::nullopt);  // running
  put(5, kP, kA, 50, 60, true);       // delivered
  put(6, kP, kB, 10, 20);             // another owner
  put(7, kQ, kA, 5, 6);               // another project
  put(8, kP, kA, 300, 400, false, rendezvous);
  put(9, kQ, kA, 7, std::nullopt);  // running elsewhere

  auto row = [](int n, std::string_view owner, std::string_view kind, std::string_view state,
                std::uint64_t created, std::uint64_t updated) {
    return task_json(task_id(n).to_string(), owner, kP, kind, state,
                     state == "running" ? "" : R"(,"exitCode":0,"summary":"done")", created,
                     updated);
  };
  const std::string r1 = row(1, kA, "command", "completed", 200, 3000);
  const std::string r2 = row(2, kA, "command", "completed", 200, 2000);
  const std::string r3 = row(3, kA, "command", "completed", 200, 1000);
  const std::string r4 = row(4, kA, "command", "running", 100, 100);
  const std::string r6 = row(6, kB, "command", "completed", 10, 20);
  const std::string r8 = row(8, kA, "headlessRendezvous", "completed", 300, 400);

  EXPECT_EQ(call("list_background_tasks", fmt::format(R"({{"projectId":"{}"}})", kP)),
            fmt::format("ok [{},{},{},{},{}]", r6, r1, r2, r3, r8));
  EXPECT_EQ(
      call("list_background_tasks", fmt::format(R"({{"projectId":"{}","agentId":"{}"}})", kP, kA)),
      fmt::format("ok [{},{},{},{},{}]", r4, r1, r2, r3, r8));
  EXPECT_EQ(
      call("list_background_tasks", fmt::format(R"({{"projectId":"{}","agentId":null}})", kP)),
      fmt::format("ok [{},{},{},{},{}]", r6, r1, r2, r3, r8));
  EXPECT_EQ(call("retry_background_task", fmt::format(R"({{"taskId":"{}"}})", task_id(8))),
            err("INVALID", "invalid input: only command-backed tasks can be retried"));
  EXPECT_EQ(call("cancel_background_task", fmt::format(R"({{"taskId":"{}"}})", task_id(1))),
            "ok " + r1);

  // The other project's document cut short hides nothing of this one's.
  const std::string other_doc =
      fmt::format("{}/other/.kavoi/background-tasks/{}.json", dir.path(), kQ);
  std::ofstream(other_doc) << R"({"version": 1, "projectId": "22)";
  EXPECT_EQ(call("list_background_tasks", fmt::format(R"({{"projectId":"{}"}})", kP)),
            fmt::format("ok [{},{},{},{},{}]", r6, r1, r2, r3, r8));
  // Its own cut short: the store's text, naming the document and project.
  const std::string listed =
      call("list_background_tasks", fmt::format(R"({{"projectId":"{}"}})", kQ));
  EXPECT_TRUE(listed.starts_with(fmt::format(
      R"(err {{"code":"STORE","message":"background task store failed: {} (project {}): )",
      other_doc, kQ)))
      << listed;
}

}  // namespace
}  // namespace kavo::desktop::commands::testing::background_test
