#include "infrastructure/session/claude.hpp"

#include <gtest/gtest.h>

#include "infrastructure/testing/session.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure {
namespace {

using testing::describe;
using testing::FakeRun;
using Events = std::vector<std::string>;

TEST(ClaudeLines, EachLineShape) {
  struct Case {
    std::string line;
    Events events;
    std::optional<std::string> session = std::nullopt;
  } cases[] = {
      {"   ", {}},
      {R"({"type":"system","session_id":"s-1"})", {"Progress"}, "s-1"},
      {R"({"type":"system","session_id":7})", {"Progress"}},
      {R"({"type":"assistant","message":{"content":[{"type":"text","text":"hi"},)"
       R"({"type":"tool_use"},{"type":"tool_use","name":"Bash"},{"type":"image"},)"
       R"({"type":"text","text":5}]}})",
       {"TextDelta(hi)", "ToolActivity(outil)", "ToolActivity(Bash)"}},
      {R"({"type":"assistant","message":{"content":"text"}})", {}},
      {R"({"type":"result","result":"done","session_id":"s-2"})", {"Final(done)"}, "s-2"},
      {R"({"type":"result","is_error":true})",
       {"Error(Claude Code a signalé une erreur sans détail)"}},
      {R"({"type":"result","is_error":true,"result":"Not logged in","errors":["e"]})",
       {"Error(Not logged in)"}},
      {R"({"type":"result","is_error":true,"result":" ","errors":["a",1,"b"]})",
       {"Error(a\nb)"}},
      {R"({"type":"result","is_error":true,"subtype":"error_max_turns"})",
       {"Error(error_max_turns)"}},
      {R"({"type":"result","is_error":false,"result":"fine"})", {"Final(fine)"}},
      {R"({"type":"rate_limit_event","rate_limit_info":{"resetsAt":1700000000}})",
       {"RateLimited(1700000000000)"}},
      {R"({"type":"rate_limit_event","rate_limit_info":{"resetsAt":1700000000000}})",
       {"RateLimited(1700000000000)"}},
      {R"({"type":"rate_limit_event","rate_limit_info":{"resetsAt":null,"reset_at":5}})",
       {"RateLimited(-)"}},
      {R"({"type":"rate_limit_event","rate_limit_info":{"reset":"2024-01-01T00:00:00Z"}})",
       {"RateLimited(1704067200000)"}},
      {R"({"type":"rate_limit_event","rate_limit_info":{"resetAt":1.5}})", {"RateLimited(1500)"}},
      // Before the epoch: the port's reset time cannot hold it.
      {R"({"type":"rate_limit_event","rate_limit_info":{"resetAt":-5}})", {"RateLimited(-)"}},
      {R"({"type":"rate_limit_event"})", {"RateLimited(-)"}},
      {R"({"type":"other"})", {}},
      {R"({"type":3})", {}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_claude_event(c.line);
    ASSERT_TRUE(parsed) << c.line;
    EXPECT_EQ(describe(parsed->events), c.events) << c.line;
    EXPECT_EQ(parsed->session_id, c.session) << c.line;
  }
  auto bad = parse_claude_event("{nope");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(
      bad.error().message().starts_with("agent session decode failed: ligne JSON illisible: "))
      << bad.error().message();
}

TEST(ClaudeLines, ResetTimeKeys) {
  struct Case {
    std::string info;
    std::optional<std::int64_t> reset;
  } cases[] = {
      {R"({"resets_at":"1700000000"})", 1700000000000},
      {R"({"resetsAt":"soon","reset":5})", std::nullopt},
      {R"({"reset":999999999999})", 999999999999000},
      {R"({"reset":1000000000000})", 1000000000000},
      {R"({"reset":18446744073709551615})", std::nullopt},
      {R"({"reset":-1000000000000})", -1000000000000},
      {R"({"reset":2.5e15})", 2500000000000000},
      {R"({"reset":1e300})", INT64_MAX},
      {R"({"reset":true})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto v = json::parse(c.info);
    ASSERT_TRUE(v);
    EXPECT_EQ(parse_reset_ms(*v), c.reset) << c.info;
  }
}

class ClaudeTurn : public ::testing::Test {
 protected:
  ClaudeSdkSession session(std::optional<std::string> resume = std::nullopt) {
    return ClaudeSdkSession(testing::fake_cli(), run.dir(), std::nullopt,
                            domain::SessionId::new_random(), std::move(resume), nullptr);
  }
  FakeRun run;
};

TEST_F(ClaudeTurn, RunsTheProgramAndResumesItsConversation) {
  auto s = session();
  EXPECT_EQ(s.conversation_id(), std::nullopt);
  run.print({R"({"type":"system","session_id":"c-1"})",
             R"({"type":"assistant","message":{"content":[{"type":"text","text":"hello"}]}})",
             R"({"type":"result","result":"bye","session_id":"c-2"})",
             "trailing line that is not JSON"});
  const std::string prompt = "-h, say \"hi\"\nand -p 'x'";
  auto turn = s.send(prompt);
  ASSERT_TRUE(turn) << turn.error().message();
  EXPECT_EQ(describe(testing::all_of(**turn)),
            (Events{"Progress", "TextDelta(hello)", "Final(bye)"}));
  EXPECT_EQ(run.argv(), (std::vector<std::string>{"-p", "--output-format", "stream-json",
                                                  "--verbose", "--", prompt}));
  EXPECT_EQ(run.file("cwd"), run.dir() + "\n");
  EXPECT_EQ(s.conversation_id(), "c-2");

  run.print({});
  ASSERT_TRUE(s.send("next"));
  EXPECT_EQ(run.argv(), (std::vector<std::string>{"--resume", "c-2", "-p", "--output-format",
                                                  "stream-json", "--verbose", "--", "next"}));
  EXPECT_EQ(s.conversation_id(), "c-2");  // a turn without id keeps it
}

TEST_F(ClaudeTurn, ANonJsonLineBeforeTheResultFailsTheTurnAndKeepsTheId) {
  auto s = session("kept");
  run.print(
      {R"({"type":"system","session_id":"new"})", "oops", R"({"type":"result","result":"x"})"});
  auto turn = s.send("p");
  ASSERT_FALSE(turn);
  EXPECT_TRUE(
      turn.error().message().starts_with("agent session decode failed: ligne JSON illisible"));
  EXPECT_EQ(s.conversation_id(), "kept");
}

TEST_F(ClaudeTurn, TheTapGetsEachTextBlockAsAnAnnouncement) {
  auto s = session();
  run.print(
      {R"({"type":"system"})",
       R"({"type":"assistant","message":{"content":[{"type":"text","text":"a"},{"type":"tool_use","name":"T"}]}})",
       "", R"({"type":"assistant","message":{"content":[{"type":"text","text":"b"}]}})",
       R"({"type":"rate_limit_event"})", R"({"type":"result","result":"end"})"});
  auto log = std::make_shared<testing::TapLog>();
  auto turn = s.send_with_tap("p", std::make_unique<testing::RecordingTap>(log));
  ASSERT_TRUE(turn);
  EXPECT_EQ(describe(log->copy()), (Events{"Announcement(a)", "Announcement(b)"}));
  EXPECT_TRUE(log->closed);
  EXPECT_EQ(describe(testing::all_of(**turn)),
            (Events{"Progress", "TextDelta(a)", "ToolActivity(T)", "TextDelta(b)", "RateLimited(-)",
                    "Final(end)"}));

  // A tap whose receiver has gone changes nothing.
  auto gone = std::make_shared<testing::TapLog>();
  auto same = s.send_with_tap("p", std::make_unique<testing::RecordingTap>(gone, true));
  ASSERT_TRUE(same);
  EXPECT_EQ(testing::all_of(**same).size(), 6u);
}

TEST_F(ClaudeTurn, ShutdownStopsNothing) {
  auto s = session();
  EXPECT_TRUE(s.shutdown());
  run.print({R"({"type":"result","result":"still here"})"});
  auto turn = s.send("p");
  ASSERT_TRUE(turn);
  EXPECT_EQ(describe(testing::all_of(**turn)), Events{"Final(still here)"});
}

// A turn that fails says why in the program's own words: an error result
// is an error, not an answer; a crash tells the end of its standard error.
TEST_F(ClaudeTurn, AFailedTurnTellsWhy) {
  auto s = session();
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::string stderr_text;
    int exit_code;
    std::string error;
  } cases[] = {
      {"an error result",
       {R"({"type":"system","session_id":"c-1"})",
        R"({"type":"assistant","message":{"content":[{"type":"text","text":"Not logged in"}]}})",
        R"({"type":"result","is_error":true,"result":"Not logged in · Please run /login"})"},
       "",
       1,
       "agent session io failed: Claude Code a quitté avec le statut exit status: 1: Not logged "
       "in · Please run /login"},
      {"an error result on a clean exit",
       {R"({"type":"result","is_error":true,"subtype":"error_max_turns"})"},
       "",
       0,
       "agent session io failed: Claude Code a signalé une erreur: error_max_turns"},
      {"a crash before any line",
       {},
       "TypeError: boom\n    at main (cli.js:1)\n",
       134,
       "agent session io failed: Claude Code a quitté avec le statut exit status: 134: TypeError: "
       "boom\nat main (cli.js:1)"},
      {"a crash that printed something else than JSON",
       {"Segmentation fault"},
       "core dumped\n",
       139,
       "agent session io failed: Claude Code a quitté avec le statut exit status: 139: core "
       "dumped"},
  };
  for (const Case& c : cases) {
    run.print(c.lines);
    run.stderr_text(c.stderr_text);
    run.exit_with(c.exit_code);
    auto turn = s.send("p");
    ASSERT_FALSE(turn) << c.name;
    EXPECT_EQ(turn.error().message(), c.error) << c.name;
  }
  EXPECT_EQ(s.conversation_id(), "c-1");
}

// An answer stands whatever the exit status; a limit without an answer is
// left to the session limit.
TEST_F(ClaudeTurn, AnAnswerOrALimitIsNotAFailure) {
  auto s = session();
  run.print({R"({"type":"result","result":"done"})"});
  run.exit_with(1);
  auto answered = s.send("p");
  ASSERT_TRUE(answered) << answered.error().message();
  EXPECT_EQ(describe(testing::all_of(**answered)), Events{"Final(done)"});

  run.print({R"({"type":"rate_limit_event","rate_limit_info":{"resetsAt":1700000000}})",
             R"({"type":"result","is_error":true,"result":"limit reached"})"});
  auto limited = s.send("p");
  ASSERT_TRUE(limited) << limited.error().message();
  EXPECT_EQ(describe(testing::all_of(**limited)),
            (Events{"RateLimited(1700000000000)", "Error(limit reached)"}));
}

}  // namespace
}  // namespace kavo::infrastructure
