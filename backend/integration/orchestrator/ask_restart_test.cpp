// A process that asks a held target is killed: what was written survives,
// what lived in memory is gone, and a new service asks the target at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "backend/integration/testing/ask_world.hpp"
#include "diag/capture.hpp"
#include "domain/work/live_state.hpp"

namespace kavo::application {
namespace {

using ask_world::World;

TEST(AskRestart, AKilledAskerLeavesItsRecordsAndNothingElse) {
  diag::Capture quiet(diag::Capture::Echo::kOff);
  World w({"A", "B"});
  const std::string started = w.dir / "turn-started";
  w.script("B", [&](std::string_view, std::stop_token stop) {
    infrastructure::testing::spit(started, "");
    return ask_world::hold(stop);
  });

  // The child is the asking program: it asks and is killed while the
  // target holds its turn. It shares nothing with this process but files.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)w.service->dispatch(w.project, w.ask("B", "long job", "A"));
    ::_exit(0);
  }
  // The file stays once written, so this wait cannot miss it.
  while (!std::filesystem::exists(started))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  const domain::AgentId a = w.ids["A"];
  const domain::AgentId b = w.ids["B"];
  // Survive: the prompt turn and its hand-off, the target's live entry.
  const domain::ConversationId conversation = w.service->resolve_conversation(w.project, a, b);
  auto turns = infrastructure::FsConversationLog(w.root).read(conversation, std::nullopt);
  ASSERT_TRUE(turns.has_value());
  ASSERT_EQ(turns->size(), 1u);
  EXPECT_EQ((*turns)[0].text, "long job");
  EXPECT_EQ((*turns)[0].role, domain::TurnRole::Prompt);
  auto handoff = infrastructure::FsHandoffStore(w.root).load(conversation);
  ASSERT_TRUE(handoff.has_value());
  EXPECT_TRUE(handoff->has_value());
  auto live = infrastructure::store::live_state::FsLiveStateStore(w.root).load();
  ASSERT_TRUE(live.has_value());
  ASSERT_EQ(live->entries.size(), 1u);
  EXPECT_EQ(live->entries[0].agent_id, b);
  EXPECT_EQ(live->entries[0].status, domain::WorkStatus::Working);
  // The task survives running, and the boot reconciliation fails it.
  auto open = w.tasks->list_open_for_agent(b);
  ASSERT_TRUE(open.has_value());
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ((*open)[0].state, domain::BackgroundTaskState::Running);
  ASSERT_TRUE(w.tasks->reconcile_boot({}, static_cast<std::uint64_t>(w.clock->now_millis())));
  open = w.tasks->list_open_for_agent(b);
  ASSERT_TRUE(open.has_value());
  EXPECT_TRUE(open->empty());
  EXPECT_NE(infrastructure::testing::slurp(w.tasks->path_for_project(w.project.id))
                .find(infrastructure::store::kLostRuntimeText),
            std::string::npos);

  // Lost by design: this process's service never saw the lock, the edge,
  // the ticket, the busy turn or the headless session, and asks at once.
  w.script("B", [](std::string_view, std::stop_token) { return ask_world::final_of("back"); });
  auto again = w.service->dispatch(w.project, w.ask("B", "are you there", "A"));
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(*again->reply, "back");
  EXPECT_EQ(w.factory->starts, 1);
  w.expect_nothing_left("after restart");
}

}  // namespace
}  // namespace kavo::application
