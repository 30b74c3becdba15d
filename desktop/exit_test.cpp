#include "desktop/exit.hpp"

#include <gtest/gtest.h>

#include "desktop/testing/fake_backend.hpp"
#include "desktop/testing/fake_window_shell.hpp"
#include "desktop/windows.hpp"
#include "domain/ports/handoff_store.hpp"
#include "json/json.hpp"

namespace kavo::desktop {
namespace {

namespace app = application;

app::AppExitWorkGuardState busy_guard() {
  const auto project =
      domain::ProjectId::from_uuid(Uuid::parse("00000000-0000-4000-8000-000000000001").value());
  const auto a =
      domain::AgentId::from_uuid(Uuid::parse("00000000-0000-4000-8000-00000000000a").value());
  const auto b =
      domain::AgentId::from_uuid(Uuid::parse("00000000-0000-4000-8000-00000000000b").value());
  const auto ticket =
      domain::TicketId::from_uuid(Uuid::parse("00000000-0000-4000-8000-0000000000ee").value());
  auto task = [&](domain::AgentId agent, std::string name, const char* id,
                  domain::BackgroundTaskState s) {
    return app::ActiveBackgroundTaskDetail{project,
                                           "P",
                                           agent,
                                           std::move(name),
                                           domain::TaskId::from_uuid(Uuid::parse(id).value()),
                                           s,
                                           "command"};
  };
  app::AppExitWorkGuardState g;
  g.details = {
      app::BusyAgentDetail{project, "P", a, "A", ticket},
      task(a, "A", "00000000-0000-4000-8000-000000000101", domain::BackgroundTaskState::Running),
      task(a, "A", "00000000-0000-4000-8000-000000000102", domain::BackgroundTaskState::Waiting),
      task(b, "B", "00000000-0000-4000-8000-000000000103", domain::BackgroundTaskState::Queued)};
  g.busy_agent_count = 1;
  g.active_background_task_count = 3;
  g.has_work_in_progress = true;
  return g;
}

struct CloseMain : ::testing::Test {
  std::vector<std::string> log;
  std::shared_ptr<testing::FakeWindowShell> shell = std::make_shared<testing::FakeWindowShell>();
  std::shared_ptr<testing::FakeBackend> backend = std::make_shared<testing::FakeBackend>(&log);
  std::shared_ptr<AppState> state = AppState::with_backend(backend, "/tmp/unused", std::nullopt);
  std::vector<std::function<void()>> spawned;

  void SetUp() override {
    exit_guard_confirmed().store(false);
    ASSERT_TRUE(shell->create_window(main_window_spec()));
    ASSERT_TRUE(build_view_window(*shell, *ViewPanel::parse("git")));
    ASSERT_TRUE(shell->create_window({"devtools", "p", "t", 1, 1, {}, {}, true}));
    // Runtime tasks run at once, on this thread.
    ASSERT_TRUE(shell->on_close_requested(
        "main", main_close_hook(shell, state, [this](std::function<void()> t) {
          log.push_back("spawn");
          t();
        })));
    backend->projects = {domain::ProjectId::new_random()};
    backend->terminals = {domain::SessionId::new_random(), domain::SessionId::new_random()};
    shell->take_log();
  }
  // The backend's and the shell's steps, in the order they happened.
  std::vector<std::string> steps() {
    std::vector<std::string> out = std::exchange(log, {});
    for (auto& s : shell->take_log()) out.push_back("shell: " + s);
    return out;
  }
};

TEST_F(CloseMain, WithNoWorkShutsDownInOrderAndCloses) {
  ASSERT_TRUE(shell->request_close("main"));
  const std::string p = backend->projects[0].to_string();
  EXPECT_EQ(
      steps(),
      (std::vector<std::string>{
          "spawn", "guard", "spawn", "save windows (2)", "snapshot agents " + p,
          "kill " + backend->terminals[0].to_string(), "kill " + backend->terminals[1].to_string(),
          "stop model servers", "shell: close-request main", "shell: close-request view-git",
          "shell: emit view-window://lifecycle", "shell: closed view-git",
          "shell: close-request devtools", "shell: closed devtools", "shell: closed main"}));
  ASSERT_TRUE(backend->windows->saved);
  EXPECT_EQ(backend->windows->saved->version, 1u);
  EXPECT_EQ(backend->windows->saved->windows[0].label, "main");
  EXPECT_EQ(backend->windows->saved->windows[1].label, "view-git");
  EXPECT_EQ(backend->guard_calls, std::vector<std::vector<domain::ProjectId>>{backend->projects});
}

TEST_F(CloseMain, WithWorkAsksFirstAndClosesOnceConfirmed) {
  backend->guard = busy_guard();
  ASSERT_TRUE(shell->request_close("main"));
  EXPECT_TRUE(shell->has_window("main"));
  EXPECT_EQ(steps(), (std::vector<std::string>{"spawn", "guard", "shell: close-request main",
                                               "shell: emit app-exit-work-guard"}));
  EXPECT_EQ(shell->events.back().payload, json::write_compact(guard_to_dto(busy_guard())));
  auto dto = guard_to_dto(busy_guard());
  EXPECT_EQ(dto.total_work_count, 4u);
  EXPECT_EQ(std::get<backend::dto::ActiveBackgroundTaskDetail>(dto.details[2]).state, "waiting");
  EXPECT_EQ(std::get<backend::dto::BusyAgentDetail>(dto.details[0]).ticket_id,
            "00000000-0000-4000-8000-0000000000ee");

  // Asked again while the question shows: asked again.
  ASSERT_TRUE(shell->request_close("main"));
  EXPECT_TRUE(shell->has_window("main"));
  steps();

  // Confirmed: the guard is computed and ignored, once.
  exit_guard_confirmed().store(true);
  ASSERT_TRUE(shell->request_close("main"));
  EXPECT_FALSE(shell->has_window("main"));
  EXPECT_FALSE(exit_guard_confirmed().load());
  const auto s = steps();
  EXPECT_EQ(s[1], "guard");
  EXPECT_EQ(s[3], "save windows (2)");
}

TEST_F(CloseMain, AFailingGuardAsksWithItsErrorAndClosesOnceConfirmed) {
  backend->guard = std::unexpected(app::AppError{app::AppError::NotFound{"project"}});
  ASSERT_TRUE(shell->request_close("main"));
  EXPECT_TRUE(shell->has_window("main"));
  EXPECT_FALSE(backend->windows->saved);
  ASSERT_FALSE(shell->events.empty());
  EXPECT_EQ(shell->events.back().event, kAppExitWorkGuardEvent);
  EXPECT_EQ(shell->events.back().payload,
            R"({"hasWorkInProgress":true,"busyAgentCount":0,"activeBackgroundTaskCount":0,)"
            R"("totalWorkCount":1,"details":[{"kind":"unknownWork","projectId":null,)"
            R"("projectName":"","error":"not found: project"}]})");

  exit_guard_confirmed().store(true);
  ASSERT_TRUE(shell->request_close("main"));
  EXPECT_FALSE(shell->has_window("main"));
  EXPECT_TRUE(backend->windows->saved);
}

TEST(Shutdown, WithoutStateOnlyClosesTheViewWindows) {
  testing::FakeWindowShell shell;
  ASSERT_TRUE(shell.create_window(main_window_spec()));
  ASSERT_TRUE(build_view_window(shell, *ViewPanel::parse("memory")));
  shell.take_log();
  shutdown_app_after_confirm(shell, nullptr, nullptr);
  EXPECT_EQ(shell.take_log(),
            (std::vector<std::string>{"close-request view-memory", "emit view-window://lifecycle",
                                      "closed view-memory"}));
  EXPECT_TRUE(app_exit_work_guard_state(nullptr).value().details.empty());
}

}  // namespace
}  // namespace kavo::desktop
