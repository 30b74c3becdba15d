// An ask answered by the real Claude session over a stand-in program.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>

#include "backend/integration/testing/ask_world.hpp"
#include "diag/capture.hpp"
#include "infrastructure/session/claude.hpp"

namespace kavo::application {
namespace {

using ask_world::World;

struct ClaudeTarget {
  infrastructure::testing::TempDir run;
  std::shared_ptr<infrastructure::ClaudeSdkSession> session;

  explicit ClaudeTarget(World& w) {
    session = std::make_shared<infrastructure::ClaudeSdkSession>(
        std::string(KAVO_TESTDATA_DIR) + "/claude_turn.sh", run.path(), std::nullopt,
        domain::SessionId::new_random(), std::nullopt, nullptr);
    w.structured->insert_in_project(w.project.id, session, w.ids["B"],
                                    domain::NodeId::new_random());
  }
};

TEST(AskOverClaude, TheAnswerArrives) {
  diag::Capture quiet(diag::Capture::Echo::kOff);
  World w({"A", "B"});
  ClaudeTarget b(w);
  infrastructure::testing::spit(b.run / "fixture",
                                R"({"type":"system","session_id":"s-1"})"
                                "\n"
                                R"({"type":"result","result":"pong","session_id":"s-1"})"
                                "\n");
  auto r = w.service->dispatch(w.project, w.ask("B", "ping", "A"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r->reply, "pong");
  EXPECT_EQ(b.session->conversation_id(), "s-1");
  w.expect_nothing_left("answer");
}

TEST(AskOverClaude, AnExpiredWindowLeavesNoChild) {
  diag::Capture quiet(diag::Capture::Echo::kOff);
  World w({"A", "B"}, 2000);
  ClaudeTarget b(w);
  infrastructure::testing::spit(b.run / "hang", "");
  auto r = w.service->dispatch(w.project, w.ask("B", "ping", "A"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "process error: agent session reply timed out");
  const std::string pid_text = infrastructure::testing::slurp(b.run / "pid");
  ASSERT_FALSE(pid_text.empty());
  const pid_t pid = static_cast<pid_t>(std::strtol(pid_text.c_str(), nullptr, 10));
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  w.expect_nothing_left("expired");
}

}  // namespace
}  // namespace kavo::application
