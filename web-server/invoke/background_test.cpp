// The background-task commands over a real core with real `/bin/sh`
// commands: the listing's filters and order, the ownership check before
// a cancel or a retry, and the retry's new task.
#include <gtest/gtest.h>

#include <thread>

#include "application/background.hpp"
#include "backend/core/modules/background.hpp"
#include "backend/core/task_router.hpp"
#include "backend/dto/work_state_conversion.hpp"
#include "web-server/testing/core_fixture.hpp"

namespace kavo::web_server::testing {
namespace background_test {
namespace {

using namespace std::chrono_literals;
namespace dto = backend::dto;

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kQ = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kA = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr std::string_view kNoTask = "99999999-9999-4999-8999-999999999999";

struct Background : InvokeTest {
  Background() : project(add_project("proj", kP)) { add_project("other", kQ); }

  domain::TaskId spawn(std::string_view project_id, std::string script) {
    domain::SpawnSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", std::move(script)};
    spec.cwd = std::string(project.root.text());
    auto out = core->background->spawn_background_command->execute(
        id_of<domain::ProjectId>(project_id), id_of<domain::AgentId>(kA), "build", std::move(spec),
        domain::BackgroundTaskWakePolicy::RecordOnly, std::nullopt);
    EXPECT_TRUE(out);
    return out ? out->task.id : domain::TaskId{};
  }

  std::optional<domain::BackgroundTask> stored(domain::TaskId id) {
    auto t = core->background->background_tasks->get(id);
    return t && *t ? **t : std::optional<domain::BackgroundTask>();
  }

  // Finished and gone from the owner's open tasks; false after a minute.
  bool finished(domain::TaskId id) {
    for (int i = 0; i < 6000; ++i) {
      const auto t = stored(id);
      auto open = core->background->background_tasks->list_open_for_agent(id_of<domain::AgentId>(kA));
      if (t && domain::is_terminal(t->state) && open &&
          std::none_of(open->begin(), open->end(), [&](const auto& o) { return o.id == id; }))
        return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::string listed(std::vector<domain::TaskId> ids) {
    std::vector<dto::BackgroundTaskDto> out;
    for (auto id : ids) out.push_back(dto::background_task_dto(*stored(id)));
    return "200 " + *dto::remote_json(out);
  }

  domain::Project project;
};

TEST_F(Background, ListCancelAndRetry) {
  const domain::TaskId failed = spawn(kP, "exit 3");
  const domain::TaskId elsewhere = spawn(kQ, "exit 4");
  const domain::TaskId running = spawn(kP, "sleep 30");
  ASSERT_TRUE(finished(failed));
  ASSERT_TRUE(finished(elsewhere));
  const std::string project_arg = fmt::format(R"("projectId":"{}")", kP);
  const std::string running_arg = fmt::format(R"("taskId":"{}")", running.to_string());
  struct Case {
    std::string command, args, answer;
  };
  const std::vector<Case> cases{
      {"list_background_tasks", fmt::format("{{{}}}", project_arg), listed({failed})},
      {"list_background_tasks", fmt::format(R"({{{},"agentId":null}})", project_arg), listed({failed})},
      {"list_background_tasks", fmt::format(R"({{{},"agentId":7}})", project_arg), listed({failed})},
      {"list_background_tasks", fmt::format(R"({{{},"agentId":"{}"}})", project_arg, kA),
       listed({failed, running})},
      {"list_background_tasks", fmt::format(R"({{"request":{{{}}}}})", project_arg),
       R"(400 {"code":"INVALID","message":"list_background_tasks requires args.projectId"})"},
      {"list_background_tasks", R"({"projectId":"nope"})",
       R"(400 {"code":"INVALID","message":"invalid project id: nope"})"},
      {"list_background_tasks", fmt::format(R"({{{},"agentId":"x"}})", project_arg),
       R"(400 {"code":"INVALID","message":"invalid agent id: x"})"},
      {"list_background_tasks", fmt::format(R"({{"projectId":"{}"}})", kNoTask), "200 []"},
      {"cancel_background_task", fmt::format("{{{}}}", project_arg),
       R"(400 {"code":"INVALID","message":"cancel_background_task requires args.taskId"})"},
      {"cancel_background_task", fmt::format(R"({{"request":{{{}}}}})", running_arg),
       R"(400 {"code":"INVALID","message":"cancel_background_task requires args.taskId"})"},
      {"retry_background_task", R"({"taskId":"abc"})", R"(400 {"code":"INVALID","message":"invalid task id: abc"})"},
      {"cancel_background_task", fmt::format(R"({{{},"projectId":"{}"}})", running_arg, kQ),
       R"(403 {"code":"FORBIDDEN","message":"background task does not belong to requested project"})"},
      {"cancel_background_task", fmt::format(R"({{"taskId":"{}",{}}})", kNoTask, project_arg),
       fmt::format(R"(404 {{"code":"NOT_FOUND","message":"background task not found: {}"}})", kNoTask)},
      {"retry_background_task", fmt::format(R"({{"taskId":"{}"}})", kNoTask),
       fmt::format(R"(404 {{"code":"NOT_FOUND","message":"not found: background task {}"}})", kNoTask)},
      {"retry_background_task", fmt::format(R"({{{},{}}})", running_arg, project_arg),
       R"(400 {"code":"INVALID","message":"invalid input: cannot retry a task that is still running"})"},
      {"retry_background_task", fmt::format(R"({{"taskId":"{}","projectId":"{}"}})", failed.to_string(), kQ),
       R"(403 {"code":"FORBIDDEN","message":"background task does not belong to requested project"})"},
      {"cancel_background_task", fmt::format(R"({{"taskId":"{}"}})", kNoTask), "200 null"},
      {"cancel_background_task", fmt::format(R"({{"taskId":"{}","projectId":5}})", kNoTask), "200 null"},
      {"cancel_background_task", fmt::format(R"({{"taskId":"{}","projectId":"bad"}})", kNoTask),
       R"(400 {"code":"INVALID","message":"invalid project id: bad"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.command, c.args), c.answer) << c.command << " " << c.args;
  EXPECT_FALSE(domain::is_terminal(stored(running)->state)) << "a refused cancel stops nothing";

  // The retry is a new task of the same project, owner and label.
  const std::string retried = run("retry_background_task",
                                  fmt::format(R"({{"taskId":"{}",{}}})", failed.to_string(), project_arg));
  ASSERT_TRUE(retried.starts_with("200 ")) << retried;
  auto again = json::read<dto::BackgroundTaskDto>(retried.substr(4));
  ASSERT_TRUE(again) << retried;
  EXPECT_NE(again->task_id, failed);
  EXPECT_EQ(again->project_id, project.id);
  EXPECT_EQ(again->owner_agent_id, id_of<domain::AgentId>(kA));
  EXPECT_EQ(std::get<domain::CommandTask>(stored(again->task_id)->kind).label, "build");
  ASSERT_TRUE(finished(again->task_id));

  const std::string cancelled = run("cancel_background_task", fmt::format(R"({{{},{}}})", running_arg, project_arg));
  ASSERT_TRUE(cancelled.starts_with("200 {")) << cancelled;
  ASSERT_TRUE(finished(running));
  EXPECT_EQ(stored(running)->state, domain::BackgroundTaskState::Cancelled);
}

}  // namespace
}  // namespace background_test
}  // namespace kavo::web_server::testing
