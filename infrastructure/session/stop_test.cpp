// A turn given up by its asker: every structured session ends a turn that
// would never end by itself, closes the tap, and leaves no child (nor
// grandchild) and no thread behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "infrastructure/agent_processes.hpp"
#include "infrastructure/session/claude.hpp"
#include "infrastructure/session/codex.hpp"
#include "infrastructure/session/openai_compat.hpp"
#include "infrastructure/session/opencode.hpp"
#include "infrastructure/testing/eventually.hpp"
#include "infrastructure/testing/http_server.hpp"
#include "infrastructure/testing/session.hpp"

namespace kavo::infrastructure {
namespace {

using testing::describe;
using testing::eventually;
using testing::FakeRun;
using testing::thread_count;
using Events = std::vector<std::string>;
using Turn = Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError>;

const std::string kStopped = "agent session io failed: turn cancelled before its end";

// Runs the turn on a thread of its own, fires the stop once `ready` holds
// (or never, when `ready` is empty) and answers how the turn ended.
struct StoppedTurn {
  std::optional<Turn> result;
  std::shared_ptr<testing::TapLog> tap = std::make_shared<testing::TapLog>();
};
StoppedTurn run_and_stop(domain::AgentSession& session,
                         const std::function<bool(testing::TapLog&)>& ready) {
  StoppedTurn out;
  std::stop_source stop;
  std::atomic<bool> ended = false;
  std::thread turn([&] {
    out.result = session.send_until_stopped("p", std::make_unique<testing::RecordingTap>(out.tap),
                                            stop.get_token());
    ended = true;
  });
  if (ready) {
    // Polls state that stays once reached: nothing can be missed.
    while (!ended && !ready(*out.tap)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stop.request_stop();
  }
  turn.join();
  return out;
}

std::string outcome(const StoppedTurn& t) {
  if (!t.result) return "no result";
  if (!*t.result) return t.result->error().message();
  std::string finals;
  for (const auto& e : testing::all_of(***t.result))
    if (const auto* f = e.get_if<domain::ReplyEvent::Final>()) finals += f->text;
  return "final " + finals;
}

struct CliCase {
  const char* name;
  std::function<std::unique_ptr<domain::AgentSession>(const FakeRun&)> make;
  // One line that gives the turn a reply, and its text.
  std::string line;
  // What the tap shows of that line while the turn runs.
  Events shown;
};

std::vector<CliCase> cli_cases() {
  return {
      {"claude",
       [](const FakeRun& run) {
         return std::make_unique<ClaudeSdkSession>(testing::fake_cli(), run.dir(), std::nullopt,
                                                   domain::SessionId::new_random(), std::nullopt,
                                                   nullptr);
       },
       R"({"type":"assistant","message":{"content":[{"type":"text","text":"half"}]}})"
       "\n"
       R"({"type":"result","result":"half"})",
       {"Announcement(half)"}},
      {"codex",
       [](const FakeRun& run) {
         CodexExecSession::Setup setup;
         setup.program = testing::fake_cli();
         setup.cwd = run.dir();
         return std::make_unique<CodexExecSession>(
             std::move(setup), domain::SessionId::new_random(), std::nullopt, nullptr);
       },
       R"({"type":"item.completed","item":{"type":"agent_message","text":"half"}})",
       {"Announcement(half)"}},
      {"opencode",
       [](const FakeRun& run) -> std::unique_ptr<domain::AgentSession> {
         auto s = OpenCodeSession::create(domain::SessionId::new_random(), testing::fake_cli(), {},
                                          run.dir(), {}, std::nullopt, nullptr);
         if (!s) return nullptr;
         return std::move(*s);
       },
       R"({"type":"text","part":{"text":"half"}})",
       {}},
  };
}

TEST(TurnStop, ACommandLineTurnThatNeverEndsIsKilledWithItsGroup) {
  for (const CliCase& c : cli_cases()) {
    SCOPED_TRACE(c.name);
    FakeRun run;
    auto session = c.make(run);
    ASSERT_TRUE(session);
    run.print({c.line});

    // A stop that never fires changes nothing.
    const StoppedTurn whole = run_and_stop(*session, nullptr);
    EXPECT_EQ(outcome(whole), "final half");
    EXPECT_TRUE(whole.tap->closed);

    run.put("hang", "");
    const std::size_t threads = thread_count();
    const StoppedTurn stopped = run_and_stop(*session, [&](testing::TapLog& tap) {
      // Once the program hangs and what it printed before has been read.
      return testing::exists(run.dir() + "/hung") && tap.copy().size() >= c.shown.size();
    });
    EXPECT_EQ(outcome(stopped), kStopped);
    EXPECT_EQ(describe(stopped.tap->copy()), c.shown);
    EXPECT_TRUE(stopped.tap->closed);
    EXPECT_TRUE(eventually([&] { return thread_count() == threads; })) << thread_count();
    // The program's own child went with it: the whole group was killed.
    const std::string grandchild = run.file("grandchild");
    ASSERT_FALSE(grandchild.empty());
    // A killed process is gone a moment after the signal was sent.
    EXPECT_TRUE(eventually([&] { return !process_start_time(std::stoi(grandchild)); }))
        << grandchild;

    // The session takes the next turn as usual.
    std::filesystem::remove(run.dir() + "/hang");
    EXPECT_EQ(outcome(run_and_stop(*session, nullptr)), "final half");
  }
}

std::string sse_chunk(std::string_view content) {
  return "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(content) + "\"}}]}\n\n";
}

TEST(TurnStop, AChatExchangeThatNeverEndsIsAborted) {
  testing::TempDir dir;
  domain::HttpChatConfig config;
  config.model = "m";
  // Before the answer starts, and between two pieces of it.
  testing::HttpReply silent = testing::sse_reply({sse_chunk("never")});
  silent.delay = std::chrono::hours(1);
  testing::HttpReply stalled = testing::sse_reply({sse_chunk("half"), sse_chunk("never")});
  stalled.pause = std::chrono::hours(1);
  testing::HttpReply answered = testing::sse_reply({sse_chunk("whole"), "data: [DONE]\n\n"});
  testing::LoopbackHttpServer server({silent, stalled, answered});
  config.endpoint = server.url();
  auto session = OpenAiCompatibleSession::create(domain::SessionId::new_random(), config,
                                                 dir.path(), "sys", nullptr);
  ASSERT_TRUE(session) << session.error().message();

  struct Case {
    const char* name;
    std::size_t requests;
    Events shown;
  } cases[] = {
      {"silent", 1, {"Progress"}},
      {"stalled", 2, {"Progress", "TextDelta(half)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t threads = thread_count();
    const StoppedTurn stopped = run_and_stop(**session, [&](testing::TapLog& tap) {
      return server.requests().size() >= c.requests && tap.copy().size() >= c.shown.size();
    });
    EXPECT_EQ(outcome(stopped), kStopped);
    EXPECT_EQ(describe(stopped.tap->copy()), c.shown);
    EXPECT_TRUE(stopped.tap->closed);
    EXPECT_TRUE(eventually([&] { return thread_count() == threads; })) << thread_count();
  }

  // A turn given up before it starts asks nothing.
  std::stop_source already;
  already.request_stop();
  auto none = (*session)->send_until_stopped("p", nullptr, already.get_token());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), kStopped);
  EXPECT_EQ(server.requests().size(), 2u);

  // The session goes on with the next turn.
  EXPECT_EQ(outcome(run_and_stop(**session, nullptr)), "final whole");
}

}  // namespace
}  // namespace kavo::infrastructure
