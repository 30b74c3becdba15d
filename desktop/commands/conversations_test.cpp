#include <gtest/gtest.h>

#include <fstream>

#include "desktop/testing/command_fixture.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/embedder_profile_store.hpp"
#include "domain/ports/handoff_store.hpp"
#include "domain/ports/memory_store.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/ports/skill_store.hpp"
#include "domain/ports/template_store.hpp"
#include "domain/profile/agent_profile.hpp"
#include "domain/work/conversation_log.hpp"
#include "infrastructure/inspector/claude_paths.hpp"

// A namespace per file: CI compiles several test files as one unit.
namespace kavo::desktop::commands::testing::conversations_test {
namespace {

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kA = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr std::string_view kX = "abababab-abab-4bab-8bab-abababababab";
constexpr std::string_view kM = "acacacac-acac-4cac-8cac-acacacacacac";
constexpr std::string_view kConv = "c0c0c0c0-c0c0-4c0c-8c0c-c0c0c0c0c0c0";
constexpr std::string_view kClaude = "51515151-5151-4151-8151-515151515151";
constexpr std::string_view kCodex = "52525252-5252-4252-8252-525252525252";
constexpr std::string_view kMissing = "53535353-5353-4353-8353-535353535353";
constexpr std::string_view kUnknown = "99999999-9999-4999-8999-999999999999";

std::string turn_id(int n) { return fmt::format("00000000-0000-4000-8000-{:012}", n); }

// Turn n (from 1): roles in turn, every third from an agent; turn 7 holds
// a letter of two bytes.
std::string text_of(int n) { return n == 7 ? "héllo" : fmt::format("turn {}", n); }

domain::ConversationTurn turn(int n) {
  domain::ConversationTurn t;
  t.id = id_of<domain::TurnId>(turn_id(n));
  t.conversation = id_of<domain::ConversationId>(kConv);
  t.at_ms = 1000 + n;
  if (n % 3 == 0) t.source = domain::AgentInput{id_of<domain::AgentId>(kA)};
  t.role = n % 3 == 1 ? domain::TurnRole::Prompt
                      : (n % 3 == 2 ? domain::TurnRole::Response : domain::TurnRole::ToolActivity);
  t.text = text_of(n);
  return t;
}

// The page's turn as the client reads it, written out by hand.
std::string turn_json(int n) {
  const std::string role = n % 3 == 1 ? "prompt" : (n % 3 == 2 ? "response" : "toolActivity");
  const std::string source =
      n % 3 == 0 ? fmt::format(R"({{"kind":"agent","agentId":"{}"}})", kA) : R"({"kind":"human"})";
  const std::string text = text_of(n);
  return fmt::format(R"({{"id":"{}","atMs":{},"role":"{}","source":{},"text":"{}","textLen":{}}})",
                     turn_id(n), 1000 + n, role, source, text, n == 7 ? 5 : text.size());
}

enum class Dir { Back, Fwd };

// Turns first..last and has-more. The next anchor is where the next page in
// the same direction starts: the oldest turn going back, the newest forward.
std::string page(int first, int last, bool more, Dir dir = Dir::Back) {
  std::string turns;
  for (int n = first; n <= last; ++n) turns += (n == first ? "" : ",") + turn_json(n);
  const std::string anchor =
      first <= last ? "\"" + turn_id(dir == Dir::Back ? first : last) + "\"" : "null";
  return fmt::format(R"(ok {{"turns":[{}],"hasMore":{},"nextAnchor":{}}})", turns, more, anchor);
}

struct ConversationCommands : CommandTest {
  ConversationCommands() { p = add_project("p", std::string(kP)); }

  std::string folder() const {
    return p.root.text() + "/.kavoi/conversations/" + std::string(kConv);
  }

  // Turns 1 to 10 in an archived segment, 11 to 120 in the live log, with
  // turn 5 again (other text) and a line that is no turn.
  void write_log() {
    std::filesystem::create_directories(folder());
    std::ofstream archived(folder() + "/log.1.jsonl");
    for (int n = 1; n <= 10; ++n) archived << json::write_compact(turn(n)) << "\n";
    std::ofstream live(folder() + "/log.jsonl");
    for (int n = 11; n <= 120; ++n) {
      live << json::write_compact(turn(n)) << "\r\n";
      if (n == 60) {
        auto again = turn(5);
        again.text = "changed";
        live << json::write_compact(again) << "\n"
             << "not a turn\n\n";
      }
    }
  }

  std::string read(std::string_view extra) {
    return call("read_conversation_page",
                fmt::format(R"({{"request":{{"projectId":"{}","conversationId":"{}"{}}}}})", kP,
                            kConv, extra));
  }

  domain::Project p;
};

TEST_F(ConversationCommands, PagesThroughOneHundredTwentyTurns) {
  write_log();
  const auto at = [](int n) { return fmt::format(R"(,"anchor":"{}")", turn_id(n)); };
  struct Case {
    std::string extra;
    std::string answer;
  };
  const std::vector<Case> cases{
      {R"(,"limit":50)", page(71, 120, true)},
      {R"(,"limit":50,"direction":"forward")", page(1, 50, true, Dir::Fwd)},
      {at(71) + R"(,"limit":50)", page(21, 70, true)},
      {at(21) + R"(,"limit":50,"direction":"backward")", page(1, 20, false)},
      {at(50) + R"(,"limit":50,"direction":"forward")", page(51, 100, true, Dir::Fwd)},
      {at(100) + R"(,"limit":50,"direction":"forward")", page(101, 120, false, Dir::Fwd)},
      {at(120) + R"(,"direction":"forward")", page(1, 0, false)},
      {fmt::format(R"(,"anchor":"{}")", kUnknown), page(1, 0, false)},
      {R"(,"anchor":"zz")", page(71, 120, true)},
      {R"(,"anchor":null,"direction":null,"limit":null)", page(71, 120, true)},
      {"", page(71, 120, true)},
      {R"(,"limit":0)", page(71, 120, true)},
      {R"(,"limit":1000)", page(1, 120, false)},
      {R"(,"limit":1)", page(120, 120, true)},
      {R"(,"limit":3,"direction":"FORWARD")", page(1, 3, true, Dir::Fwd)},
      {R"(,"limit":3,"direction":"ForWard")", page(1, 3, true, Dir::Fwd)},
      {R"(,"limit":3,"direction":" forward")", page(118, 120, true)},
      {R"(,"limit":3,"direction":"")", page(118, 120, true)},
      {R"(,"limit":3,"direction":"sideways")", page(118, 120, true)},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.extra), c.answer) << c.extra;
}

TEST_F(ConversationCommands, PageRefusals) {
  EXPECT_EQ(read(""), page(1, 0, false));
  EXPECT_EQ(call("read_conversation_page",
                 fmt::format(R"({{"request":{{"projectId":"{}","conversationId":"nope"}}}})", kP)),
            err("INVALID", "invalid conversation id: nope"));
  EXPECT_EQ(
      call("read_conversation_page",
           fmt::format(R"({{"request":{{"projectId":"{}","conversationId":"nope"}}}})", kUnknown)),
      err("NOT_FOUND", "not found: store item"));
  // A log that exists but cannot be read.
  std::filesystem::create_directories(folder() + "/log.jsonl");
  const std::string broken = read("");
  EXPECT_TRUE(broken.starts_with(R"(err {"code":"STORE","message":"store error: )")) << broken;
}

struct InspectCommands : ConversationCommands {
  InspectCommands() {
    save_profile(kClaude, "CLAUDE.md");
    save_profile(kCodex, "AGENTS.md");
    domain::AgentManifest m;
    m.agents = {manifest_entry(kA, "alpha", kClaude), manifest_entry(kX, "codex", kCodex),
                manifest_entry(kM, "orphan", kMissing)};
    EXPECT_TRUE(core->ports->agent_contexts->save_manifest(p, m));
  }

  void save_profile(std::string_view id, std::string file) {
    auto profile =
        domain::AgentProfile::create(id_of<domain::ProfileId>(id), "p", "cmd", {},
                                     *domain::ContextInjection::convention_file(std::move(file)),
                                     std::nullopt, "{agentRunDir}", std::nullopt);
    ASSERT_TRUE(profile);
    ASSERT_TRUE(core->ports->profile_store->save(*profile));
  }

  // The CLI's transcript of a session of agent A, kept for its run folder
  // under the core's home.
  void transcript(std::string_view session, const std::vector<std::string>& lines) {
    const std::string dir = infrastructure::claude_project_dir(
        core->ports->home, p.root.text() + "/.kavoi/run/" + std::string(kA));
    std::filesystem::create_directories(dir);
    std::ofstream out(dir + "/" + std::string(session) + ".jsonl");
    for (const auto& l : lines) out << l << "\n";
  }

  std::string inspect(std::string_view agent, std::string_view session) {
    return call(
        "inspect_conversation",
        fmt::format(R"({{"request":{{"projectId":"{}","agentId":"{}","conversationId":"{}"}}}})",
                    kP, agent, session));
  }
};

TEST_F(InspectCommands, DetailsFromTheClaudeTranscript) {
  const std::string long_topic(130, 'q');
  transcript(
      "s1",
      {R"({"type":"user","message":{"role":"user","content":"first question"}})",
       R"({"message":{"role":"assistant","usage":{"input_tokens":10,"output_tokens":5}}})", "",
       "not json",
       R"({"message":{"role":"user","content":[{"type":"text","text":"  second"},{"type":"text","text":"part  "}]}})",
       R"({"role":"user","content":"   "})", R"({"usage":{"input_tokens":7,"output_tokens":0}})"});
  transcript("s2",
             {R"({"message":{"role":"user","content":")" + long_topic + R"("}})",
              R"({"message":{"role":"assistant","usage":{"input_tokens":0,"output_tokens":0}}})"});
  transcript("s3", {R"({"message":{"role":"assistant","content":"hi"}})"});

  struct Case {
    std::string agent;
    std::string session;
    std::string answer;
  };
  const std::vector<Case> cases{
      {std::string(kA), "s1", R"(ok {"lastTopic":"second part","tokenCount":22})"},
      {std::string(kA), "s2",
       fmt::format(R"(ok {{"lastTopic":"{}…"}})", long_topic.substr(0, 120))},
      {std::string(kA), "s3", "ok {}"},
      {std::string(kA), "gone", "ok {}"},
      {std::string(kA), "../s1", "ok {}"},
      {std::string(kX), "s1", "ok {}"},
      {std::string(kM), "s1",
       err("NOT_FOUND", fmt::format("not found: profile {} for agent", kMissing))},
      {std::string(kUnknown), "s1", err("NOT_FOUND", fmt::format("not found: agent {}", kUnknown))},
      {"a", "s1", err("INVALID", "invalid agent id: a")},
  };
  for (const auto& c : cases) EXPECT_EQ(inspect(c.agent, c.session), c.answer) << c.session;

  EXPECT_EQ(call("inspect_conversation",
                 R"({"request":{"projectId":"p","agentId":"a","conversationId":"s"}})"),
            err("INVALID", "invalid project id: p"));
  std::ofstream(p.root.text() + "/.kavoi/agents.json") << "{";
  const std::string broken = inspect(kA, "s1");
  EXPECT_TRUE(broken.starts_with(R"(err {"code":"STORE","message":"store error: )")) << broken;
}

}  // namespace
}  // namespace kavo::desktop::commands::testing::conversations_test
