#include "infrastructure/session/opencode.hpp"

#include <gtest/gtest.h>

#include "infrastructure/testing/session.hpp"

namespace kavo::infrastructure {
namespace {

using testing::describe;
using testing::FakeRun;
using Words = std::vector<std::string>;
using Events = std::vector<std::string>;

TEST(OpenCodeCommand, SplitsLikeAShellWithoutExpanding) {
  struct Case {
    std::string command;
    std::variant<Words, std::string> result;
  } cases[] = {
      {"opencode", Words{"opencode"}},
      {"  npx \t opencode   --x ", Words{"npx", "opencode", "--x"}},
      {R"("my tool" arg)", Words{"my tool", "arg"}},
      {R"(a\ b c)", Words{"a b", "c"}},
      {R"('it\'s' x)", Words{"it's", "x"}},
      {R"(pre"fix"'ed' z)", Words{"prefixed", "z"}},
      {"trailing\\", Words{"trailing\\"}},
      {"a\xE2\x80\x83"
       "b",
       Words{"a", "b"}},  // an em space separates too
      {R"("" '')", std::string("agent session start failed: commande OpenCode vide")},
      {"   ", std::string("agent session start failed: commande OpenCode vide")},
      {R"(open "code)",
       std::string("agent session start failed: commande OpenCode invalide: guillemet non fermé")},
  };
  for (const Case& c : cases) {
    auto words = split_command_prefix(c.command);
    if (const auto* expected = std::get_if<Words>(&c.result)) {
      ASSERT_TRUE(words) << c.command;
      EXPECT_EQ(*words, *expected) << c.command;
    } else {
      ASSERT_FALSE(words) << c.command;
      EXPECT_EQ(words.error().message(), std::get<std::string>(c.result)) << c.command;
    }
  }
}

TEST(OpenCodeLines, TurnsFromLines) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::variant<Events, std::string> result;
  } cases[] = {
      {"text, step, text",
       {R"({"type":"text","part":{"text":"A"}})", R"({"type":"step_finish"})",
        R"({"type":"text","part":{"text":"B"}})"},
       Events{"TextDelta(A)", "Progress", "TextDelta(B)", "Final(AB)"}},
      {"step shapes and unknown lines",
       {R"({"type":"step.start"})", R"({"type":"step_start"})", R"({"type":"step.finish"})",
        R"({"type":"tool"})", R"({"x":1})", "  ", R"({"type":"text","part":{"text":"ok"}})"},
       Events{"Progress", "Progress", "Progress", "TextDelta(ok)", "Final(ok)"}},
      {"only an error line",
       {R"({"type":"error","error":{"message":"quota"}})"},
       Events{"Error(quota)"}},
      {"error texts",
       {R"({"type":"error","error":" raw "})", R"({"type":"error","error":{"code":1}})"},
       Events{"Error( raw )", "Error(OpenCode a signalé une erreur sans détail exploitable)"}},
      {"nothing at all", {}, std::string("OpenCode n'a produit aucun final textuel")},
      {"only steps",
       {R"({"type":"step_start"})"},
       std::string("OpenCode n'a produit aucun final textuel")},
      {"blank reply text",
       {R"({"type":"text","part":{"text":"  "}})"},
       std::string("OpenCode n'a produit aucun final textuel")},
      {"text without part",
       {R"({"type":"text"})"},
       std::string("OpenCode n'a produit aucun final textuel")},
  };
  for (const Case& c : cases) {
    auto events = parse_jsonl_turn(c.lines);
    if (const auto* expected = std::get_if<Events>(&c.result)) {
      ASSERT_TRUE(events) << c.name << ": " << events.error().message();
      EXPECT_EQ(describe(*events), *expected) << c.name;
    } else {
      ASSERT_FALSE(events) << c.name;
      EXPECT_EQ(events.error().message(),
                "agent session decode failed: " + std::get<std::string>(c.result))
          << c.name;
    }
  }
  auto bad = parse_jsonl_turn({"[1,"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with(
      "agent session decode failed: ligne JSON OpenCode illisible: "));
}

class OpenCodeTurn : public ::testing::Test {
 protected:
  std::unique_ptr<OpenCodeSession> session(std::optional<domain::SandboxPlan> plan = {}) {
    auto s = OpenCodeSession::create(domain::SessionId::new_random(),
                                     "'" + testing::fake_cli() + "' --first", {"x", "y"}, run.dir(),
                                     {{"KAVO_OC", "v"}}, std::move(plan), nullptr);
    EXPECT_TRUE(s);
    return std::move(*s);
  }
  std::string error_of(OpenCodeSession& s) {
    auto turn = s.send("-p");
    return turn ? "ok" : turn.error().message();
  }
  FakeRun run;
};

TEST_F(OpenCodeTurn, RunsTheCommandWithItsWordsAndThePrompt) {
  auto s = session();
  run.print({R"({"type":"text","part":{"text":"hi"}})"});
  run.stderr_text("harmless\n");
  auto turn = s->send("-p");
  ASSERT_TRUE(turn) << turn.error().message();
  EXPECT_EQ(describe(testing::all_of(**turn)), (Events{"TextDelta(hi)", "Final(hi)"}));
  EXPECT_EQ(run.argv(), (Words{"--first", "x", "y", "run", "--format", "json", "--", "-p"}));
  const auto env = run.env();
  EXPECT_NE(std::find(env.begin(), env.end(), "KAVO_OC=v"), env.end());
  EXPECT_EQ(s->conversation_id(), std::nullopt);
}

TEST_F(OpenCodeTurn, StandardErrorAndExitStatusAreChecked) {
  auto s = session();
  run.print({R"({"type":"text","part":{"text":"hi"}})"});
  run.stderr_text("  oops  \n");
  run.exit_with(1);
  EXPECT_EQ(error_of(*s),
            "agent session io failed: OpenCode a quitté avec le statut exit status: 1: oops");

  run.exit_with(0);
  run.stderr_text("mcp server unavailable (key=kavo)\n");
  EXPECT_EQ(error_of(*s), "agent session start failed: serveur MCP OpenCode `kavo` indisponible");

  // Much more on standard error than a pipe holds, before any output.
  run.stderr_text(std::string(1024 * 1024, 'e'));
  EXPECT_EQ(error_of(*s), "ok");
}

TEST_F(OpenCodeTurn, APlanWithoutEnforcerIsRefusedNotRunUnconfined) {
  auto s = session(domain::SandboxPlan{});
  run.print({R"({"type":"text","part":{"text":"hi"}})"});
  EXPECT_EQ(
      error_of(*s),
      "agent session start failed: sandbox enforcement failed: no sandbox enforcer available");
  EXPECT_FALSE(testing::exists(run.dir() + "/argv"));
}

// The reason OpenCode gives in its error record, not only on its standard
// error, is the turn's error.
TEST_F(OpenCodeTurn, AFailedTurnTellsWhy) {
  auto s = session();
  run.print({R"({"type":"step_start"})",
             R"({"type":"error","error":{"name":"UnknownError","data":{"message":"getaddrinfo ENOTFOUND opencode.ai"}}})"});
  run.exit_with(1);
  EXPECT_EQ(error_of(*s),
            "agent session io failed: OpenCode a quitté avec le statut exit status: 1: getaddrinfo "
            "ENOTFOUND opencode.ai");

  run.exit_with(0);
  EXPECT_EQ(error_of(*s),
            "agent session io failed: OpenCode a signalé une erreur: getaddrinfo ENOTFOUND "
            "opencode.ai");
}

}  // namespace
}  // namespace kavo::infrastructure
