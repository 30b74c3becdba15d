#include "infrastructure/session/codex.hpp"

#include <gtest/gtest.h>

#include "infrastructure/testing/session.hpp"

namespace kavo::infrastructure {
namespace {

using testing::describe;
using testing::FakeRun;
using Args = std::vector<std::string>;
using Events = std::vector<std::string>;

CodexExecSession session(CodexExecSession::Setup setup, std::optional<std::string> thread = {}) {
  return CodexExecSession(std::move(setup), domain::SessionId::new_random(), std::move(thread),
                          nullptr);
}

TEST(CodexSpawnLine, ArgumentsAndEnvironmentWhole) {
  struct Case {
    std::string name;
    CodexExecSession::Setup setup;
    std::optional<std::string> thread;
    Args args;
    domain::EnvPairs env;
  } cases[] = {
      {"network off, writable roots, empty root skipped",
       {.program = "codex",
        .cwd = "/run",
        .sandbox_mode = "workspace-write",
        .writable_roots = {"/a", "", "/b"},
        .env = {{"A", "1"}},
        .network_access = false},
       std::nullopt,
       {"exec", "--json", "--skip-git-repo-check", "--sandbox", "workspace-write", "--add-dir",
        "/a", "--add-dir", "/b", "-c", "sandbox_workspace_write.network_access=false", "--", "-p"},
       {{"A", "1"}, {"CODEX_SANDBOX_NETWORK_DISABLED", "1"}}},
      {"read-only takes no roots; the network pair keeps its place",
       {.program = "codex",
        .sandbox_mode = "read-only",
        .writable_roots = {"/a"},
        .env = {{"CODEX_SANDBOX_NETWORK_DISABLED", "1"}, {"B", "2"}},
        .network_access = true},
       "t-9",
       {"exec", "--json", "--skip-git-repo-check", "--sandbox", "read-only", "-c",
        "sandbox_workspace_write.network_access=true", "resume", "t-9", "--", "-p"},
       {{"CODEX_SANDBOX_NETWORK_DISABLED", "0"}, {"B", "2"}}},
      {"confined by Kavo with the network off: the network-only profile, no --sandbox",
       {.program = "codex",
        .env = {},
        .network_access = false,
        .network_only_sandbox = true},
       std::nullopt,
       {"exec", "--json", "--skip-git-repo-check", "-c",
        "sandbox_workspace_write.network_access=false", "-c",
        "default_permissions=\"kavo-network-off\"", "-c",
        "permissions.kavo-network-off.filesystem={\":root\"=\"write\"}", "-c",
        "permissions.kavo-network-off.network.enabled=false", "--", "-p"},
       {{"CODEX_SANDBOX_NETWORK_DISABLED", "1"}}},
      {"a blank mode and no network setting",
       {.program = "codex",
        .sandbox_mode = "  ",
        .writable_roots = {"/a"},
        .env = {{"CODEX_SANDBOX_NETWORK_DISABLED", "x"}}},
       std::nullopt,
       {"exec", "--json", "--skip-git-repo-check", "--", "-p"},
       {{"CODEX_SANDBOX_NETWORK_DISABLED", "x"}}},
  };
  for (const Case& c : cases) {
    auto s = session(c.setup, c.thread);
    const SpawnLine line = s.build_spawn_line("-p");
    EXPECT_EQ(line.program, "codex") << c.name;
    EXPECT_EQ(line.args, c.args) << c.name;
    EXPECT_EQ(line.env, c.env) << c.name;
    EXPECT_EQ(line.stdin_text, std::nullopt) << c.name;
  }
}

TEST(CodexLines, EachLineShape) {
  struct Case {
    std::string line;
    Events events;
    std::optional<std::string> thread = std::nullopt;
  } cases[] = {
      {"", {}},
      {R"({"type":"thread.started","thread_id":"T"})", {}, "T"},
      {R"({"type":"thread.started","thread_id":1})", {}},
      {R"({"type":"turn.started"})", {"Progress"}},
      {R"({"type":"turn.completed"})", {"Progress"}},
      {R"({"type":"item.completed","item":{"type":"agent_message","text":"A"}})", {"Final(A)"}},
      {R"({"type":"item.completed","item":{"type":"agent_message"}})", {"Final()"}},
      {R"({"type":"item.completed","item":{"type":"command_execution"}})",
       {"ToolActivity(command_execution)"}},
      {R"({"type":"item.completed"})", {}},
      {R"({"type":"item.completed","item":{"type":"error","text":" ","message":"  word  "}})",
       {"Error(word)"}},
      {R"({"type":"item.completed","item":{"type":"error","error":{"message":"inner"}}})",
       {"Error(inner)"}},
      {R"({"type":"item.completed","item":{"type":"error","error":" plain "}})", {"Error(plain)"}},
      {R"({"type":"item.completed","stderr":"from stderr","item":{"type":"error"}})",
       {"Error(from stderr)"}},
      {R"({"type":"item.completed","error":{"message":"line"},"item":{"type":"error"}})",
       {"Error(line)"}},
      {R"({"type":"item.completed","item":{"type":"error"}})",
       {"Error(Codex a renvoyé une erreur.)"}},
      {R"({"type":"turn.failed","error":{"message":"401 Unauthorized"}})",
       {"Error(401 Unauthorized)"}},
      {R"({"type":"error","message":" reconnecting "})", {"Error(reconnecting)"}},
      {R"({"type":"error"})", {"Error(Codex a renvoyé une erreur.)"}},
      {R"({"type":"other"})", {}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_codex_event(c.line);
    ASSERT_TRUE(parsed) << c.line;
    EXPECT_EQ(describe(parsed->events), c.events) << c.line;
    EXPECT_EQ(parsed->thread_id, c.thread) << c.line;
  }
  EXPECT_FALSE(parse_codex_event("not json"));
}

class CodexTurn : public ::testing::Test {
 protected:
  CodexExecSession fake() {
    return session({.program = testing::fake_cli(),
                    .cwd = run.dir(),
                    .sandbox_mode = "workspace-write",
                    .env = {{"KAVO_FAKE", "1"}}});
  }
  void print_turn() {
    run.print({R"({"type":"thread.started","thread_id":"T"})", R"({"type":"turn.started"})",
               R"({"type":"item.completed","item":{"type":"agent_message","text":"A"}})",
               R"({"type":"item.completed","item":{"type":"K"}})",
               R"({"type":"item.completed","item":{"type":"agent_message","text":"B"}})",
               R"({"type":"turn.completed"})"});
  }
  FakeRun run;
};

TEST_F(CodexTurn, EarlierMessagesAreAnnouncedAndTheLastIsFinal) {
  auto s = fake();
  print_turn();
  auto turn = s.send("-rm everything");
  ASSERT_TRUE(turn) << turn.error().message();
  EXPECT_EQ(describe(testing::all_of(**turn)),
            (Events{"Progress", "ToolActivity(K)", "Announcement(A)", "Progress", "Final(B)"}));
  EXPECT_EQ(s.conversation_id(), "T");
  EXPECT_EQ(run.argv().back(), "-rm everything");
  EXPECT_EQ(run.argv()[run.argv().size() - 2], "--");
  const auto env = run.env();
  EXPECT_NE(std::find(env.begin(), env.end(), "KAVO_FAKE=1"), env.end());

  run.print({});
  auto empty = s.send("again");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(testing::all_of(**empty).empty());
  const Args argv = run.argv();
  EXPECT_EQ(Args(argv.end() - 4, argv.end()), (Args{"resume", "T", "--", "again"}));
  EXPECT_EQ(s.conversation_id(), "T");
}

TEST_F(CodexTurn, WithATapEveryMessageIsAnnouncedLive) {
  auto s = fake();
  print_turn();
  auto log = std::make_shared<testing::TapLog>();
  auto turn = s.send_with_tap("p", std::make_unique<testing::RecordingTap>(log));
  ASSERT_TRUE(turn);
  EXPECT_EQ(describe(testing::all_of(**turn)),
            (Events{"Progress", "ToolActivity(K)", "Progress", "Final(B)"}));
  EXPECT_EQ(describe(log->copy()), (Events{"Announcement(A)", "Announcement(B)"}));
  EXPECT_TRUE(log->closed);
}

TEST_F(CodexTurn, ABadLineFailsTheTurnAndKeepsTheThread) {
  auto s = session({.program = testing::fake_cli(), .cwd = run.dir()}, "old");
  run.print({R"({"type":"thread.started","thread_id":"new"})", "", "{broken"});
  auto turn = s.send("p");
  ASSERT_FALSE(turn);
  EXPECT_TRUE(
      turn.error().message().starts_with("agent session decode failed: ligne JSON illisible: "));
  EXPECT_EQ(s.conversation_id(), "old");
}

// A turn that fails says why in the program's own words: its failure
// record, else the end of its standard error, else its error items.
TEST_F(CodexTurn, AFailedTurnTellsWhy) {
  auto s = fake();
  const std::string not_logged_in =
      "Reading additional input from stdin...\nError: Not logged in. Run `codex login` or set "
      "CODEX_API_KEY.\n\nStack backtrace:\n   0: <unknown>\n";
  const std::string config_note =
      R"({"type":"item.completed","item":{"type":"error","message":"a key is ignored"}})";
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::string stderr_text;
    int exit_code;
    std::string error;
  } cases[] = {
      {"no login: nothing printed but on standard error",
       {},
       not_logged_in,
       1,
       "agent session io failed: Codex a quitté avec le statut exit status: 1: Reading additional "
       "input from stdin...\nError: Not logged in. Run `codex login` or set CODEX_API_KEY."},
      {"the failure record comes first",
       {R"({"type":"thread.started","thread_id":"T2"})", config_note,
        R"({"type":"turn.failed","error":{"message":"unexpected status 401"}})"},
       "some log\n",
       1,
       "agent session io failed: Codex a quitté avec le statut exit status: 1: unexpected status "
       "401"},
      {"a failure record on a clean exit",
       {R"({"type":"error","message":"stream disconnected"})"},
       "",
       0,
       "agent session io failed: Codex a signalé une erreur: stream disconnected"},
      {"error items when nothing else tells",
       {config_note, "not JSON"},
       "",
       1,
       "agent session io failed: Codex a quitté avec le statut exit status: 1: a key is ignored"},
  };
  for (const Case& c : cases) {
    run.print(c.lines);
    run.stderr_text(c.stderr_text);
    run.exit_with(c.exit_code);
    auto turn = s.send("p");
    ASSERT_FALSE(turn) << c.name;
    EXPECT_EQ(turn.error().message(), c.error) << c.name;
  }
  EXPECT_EQ(s.conversation_id(), "T2");

  // Error items beside an answer change nothing.
  run.print({config_note, R"({"type":"item.completed","item":{"type":"agent_message","text":"A"}})"});
  run.stderr_text("");
  run.exit_with(0);
  auto answered = s.send("p");
  ASSERT_TRUE(answered) << answered.error().message();
  EXPECT_EQ(describe(testing::all_of(**answered)), (Events{"Error(a key is ignored)", "Final(A)"}));
}

}  // namespace
}  // namespace kavo::infrastructure
