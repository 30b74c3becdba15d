#include "infrastructure/session/openai_compat.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "infrastructure/testing/http_server.hpp"
#include "infrastructure/testing/session.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure {
namespace {

using domain::ToolInvocationError;
using testing::describe;
using testing::HttpReply;
using testing::json_reply;
using testing::LoopbackHttpServer;
using testing::sse_reply;
using Events = std::vector<std::string>;

std::string chunk(std::string_view delta) {
  return "data: {\"choices\":[{\"delta\":" + std::string(delta) + "}]}\n\n";
}

HttpReply text_reply(std::string text) {
  return sse_reply({chunk("{\"content\":\"" + text + "\"}"), "data: [DONE]\n\n"});
}

HttpReply call_reply(std::string id, std::string name, std::string args) {
  return sse_reply({chunk("{\"tool_calls\":[{\"index\":0,\"id\":\"" + id +
                          "\",\"function\":{\"name\":\"" + name + "\",\"arguments\":\"\"}}]}"),
                    chunk("{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":" +
                          json::write_compact(json::Value(args)) + "}}]}")});
}

class FakeTools final : public domain::ToolInvoker {
 public:
  std::vector<domain::ToolSpec> tools() override {
    return {{"echo", "Echoes.", json::Value(json::Object{{"type", "object"}})}};
  }
  Result<std::string, ToolInvocationError> call(std::string_view name,
                                                std::string_view arguments) override {
    calls.push_back(std::string(name) + " " + std::string(arguments));
    if (name != "echo") return std::unexpected(ToolInvocationError::NotFound{std::string(name)});
    return "echoed " + std::string(arguments);
  }
  std::vector<std::string> calls;
};

class ChatSession : public ::testing::Test {
 protected:
  std::unique_ptr<OpenAiCompatibleSession> session(const std::string& url, bool with_tools = true) {
    config.endpoint = url + "/v1/";
    auto s = OpenAiCompatibleSession::create(domain::SessionId::new_random(), config, dir.path(),
                                             "be brief", with_tools ? tools : nullptr);
    EXPECT_TRUE(s) << s.error().message();
    return s ? std::move(*s) : nullptr;
  }
  std::string turn_error(OpenAiCompatibleSession& s, std::string_view prompt = "hi") {
    auto turn = s.send(prompt);
    return turn ? "ok" : turn.error().message();
  }
  std::string transcript() { return testing::slurp(dir / "chat-transcript.json"); }
  static std::string header(const testing::RecordedRequest& r, std::string_view name) {
    for (const auto& [n, v] : r.headers)
      if (n == name) return v;
    return "<none>";
  }

  testing::TempDir dir;
  domain::HttpChatConfig config = [] {
    domain::HttpChatConfig c;
    c.model = "m1";
    return c;
  }();
  std::shared_ptr<FakeTools> tools = std::make_shared<FakeTools>();
};

TEST_F(ChatSession, StreamsATurnAndStoresTheTranscript) {
  LoopbackHttpServer server({sse_reply(
      {chunk(R"({"content":"Hel"})"), chunk(R"({"content":"lo"})"), "data: [DONE]\n\n"})});
  ::setenv("KAVO_TEST_KEY", "sk-1", 1);
  config.api_key_env = "KAVO_TEST_KEY";
  auto s = session(server.url());
  EXPECT_EQ(s->endpoint_url(), server.url() + "/v1/chat/completions");
  EXPECT_FALSE(testing::exists(dir / "chat-transcript.json"));  // nothing written yet
  auto log = std::make_shared<testing::TapLog>();
  auto turn = s->send_with_tap("hi", std::make_unique<testing::RecordingTap>(log));
  ASSERT_TRUE(turn) << turn.error().message();
  EXPECT_EQ(describe(testing::all_of(**turn)),
            (Events{"Progress", "TextDelta(Hel)", "TextDelta(lo)", "Final(Hello)"}));
  EXPECT_EQ(describe(log->copy()), (Events{"Progress", "TextDelta(Hel)", "TextDelta(lo)"}));
  EXPECT_TRUE(log->closed);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(header(requests[0], "Authorization"), "Bearer sk-1");
  EXPECT_EQ(header(requests[0], "Content-Type"), "application/json");
  EXPECT_EQ(header(requests[0], "Accept"), "*/*");
  EXPECT_EQ(
      requests[0].body,
      R"({"messages":[{"content":"be brief","role":"system"},{"content":"hi","role":"user"}],)"
      R"("model":"m1","stream":true,"tools":[{"function":{"description":"Echoes.","name":"echo",)"
      R"("parameters":{"type":"object"}},"type":"function"}]})");
  EXPECT_EQ(transcript(),
            "[\n"
            "  {\n    \"content\": \"be brief\",\n    \"role\": \"system\"\n  },\n"
            "  {\n    \"content\": \"hi\",\n    \"role\": \"user\"\n  },\n"
            "  {\n    \"content\": \"Hello\",\n    \"role\": \"assistant\"\n  }\n"
            "]");

  // A new session on the folder goes on from the file; its prompt is not used.
  LoopbackHttpServer next({json_reply(R"({"choices":[{"message":{"content":"again"}}]})")});
  config.api_key_env.reset();
  auto resumed = session(next.url(), false);
  ASSERT_EQ(turn_error(*resumed, "more"), "ok");
  ASSERT_EQ(next.requests().size(), 1u);
  EXPECT_EQ(header(next.requests()[0], "Authorization"), "<none>");
  EXPECT_EQ(next.requests()[0].body,
            R"({"messages":[{"content":"be brief","role":"system"},{"content":"hi","role":"user"},)"
            R"({"content":"Hello","role":"assistant"},{"content":"more","role":"user"}],)"
            R"("model":"m1","stream":true})");
}

TEST_F(ChatSession, RunsToolsUntilTheModelAnswers) {
  LoopbackHttpServer server({call_reply("c1", "echo", R"({"x":1})"),
                             call_reply("c2", "missing", "{}"), text_reply("done")});
  auto s = session(server.url());
  auto log = std::make_shared<testing::TapLog>();
  auto turn = s->send_with_tap("go", std::make_unique<testing::RecordingTap>(log));
  ASSERT_TRUE(turn) << turn.error().message();
  EXPECT_EQ(describe(testing::all_of(**turn)),
            (Events{"Progress", "ToolActivity(echo)", "ToolActivity(missing)", "TextDelta(done)",
                    "Final(done)"}));
  EXPECT_EQ(tools->calls, (std::vector<std::string>{R"(echo {"x":1})", "missing {}"}));
  ASSERT_EQ(server.requests().size(), 3u);
  auto last = json::parse(server.requests()[2].body);
  ASSERT_TRUE(last);
  EXPECT_EQ(
      json::write_compact(*last->find("messages")),
      R"([{"content":"be brief","role":"system"},{"content":"go","role":"user"},)"
      R"({"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{\"x\":1}","name":"echo"},"id":"c1","type":"function"}]},)"
      R"({"content":"echoed {\"x\":1}","role":"tool","tool_call_id":"c1"},)"
      R"({"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"missing"},"id":"c2","type":"function"}]},)"
      R"({"content":"Tool invocation failed: tool not found: missing","role":"tool","tool_call_id":"c2"}])");
  auto stored = json::parse(transcript());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->as_array().size(), 7u);
}

TEST_F(ChatSession, StopsAtTheIterationLimit) {
  config.max_tool_iterations = 0;
  LoopbackHttpServer server({call_reply("c1", "echo", "{}")});
  auto s = session(server.url());
  auto turn = s->send("go");
  ASSERT_TRUE(turn);
  EXPECT_EQ(describe(testing::all_of(**turn)),
            (Events{"Progress", "Final(Tool-calling stopped: max_tool_iterations reached.)"}));
  EXPECT_TRUE(tools->calls.empty());
  EXPECT_NE(server.requests()[0].body.find("\"tools\""), std::string::npos);

  // Without an invoker no tools are offered, and a call is answered anyway.
  config.max_tool_iterations.reset();
  LoopbackHttpServer bare({call_reply("c9", "echo", "{}"), text_reply("ok")});
  testing::TempDir other;
  domain::HttpChatConfig bare_config;
  bare_config.endpoint = bare.url();
  bare_config.model = "m";
  auto plain = OpenAiCompatibleSession::create(domain::SessionId::new_random(), bare_config,
                                               other.path(), "", nullptr);
  ASSERT_TRUE(plain);
  ASSERT_TRUE((*plain)->send("go"));
  EXPECT_EQ(bare.requests()[0].body.find("\"tools\""), std::string::npos);
  EXPECT_NE(bare.requests()[1].body.find("Tool invocation unavailable"), std::string::npos);
}

TEST_F(ChatSession, StatusesAndTools) {
  struct Case {
    int status;
    std::string reason;
    std::string error;  // "ok" when the turn goes on without tools
  } cases[] = {
      {400, "Bad Request", "ok"},
      {404, "Not Found", "ok"},
      {422, "Unprocessable Entity", "ok"},
      {401, "Unauthorized",
       "agent session io failed: endpoint OpenAI-compatible returned HTTP 401 Unauthorized"},
      {500, "Internal Server Error",
       "agent session io failed: endpoint OpenAI-compatible returned HTTP 500 Internal Server "
       "Error"},
  };
  for (const Case& c : cases) {
    testing::TempDir folder;
    LoopbackHttpServer server(
        {json_reply("{\"error\":1}", c.status, c.reason), text_reply("fine"), text_reply("later")});
    config.endpoint = server.url();
    auto s = OpenAiCompatibleSession::create(domain::SessionId::new_random(), config, folder.path(),
                                             "", tools);
    ASSERT_TRUE(s);
    auto turn = (*s)->send("x");
    ASSERT_EQ(turn ? "ok" : turn.error().message(), c.error) << c.status;
    const bool refused = c.error == "ok";
    if (refused) {
      EXPECT_EQ(describe(testing::all_of(**turn)),
                (Events{"Progress",
                        std::string("Announcement(") + std::string(kToolsDisabledNotice) + ")",
                        "TextDelta(fine)", "Final(fine)"}))
          << c.status;
    } else {
      EXPECT_FALSE(testing::exists(folder / "chat-transcript.json"));
    }
    // The next turn offers tools again only when they were not refused; no
    // second notice.
    auto next = (*s)->send("y");
    ASSERT_TRUE(next) << c.status;
    EXPECT_EQ(describe(testing::all_of(**next)).size(), 3u) << c.status;
    const auto requests = server.requests();
    EXPECT_EQ(requests.back().body.find("\"tools\"") != std::string::npos, !refused) << c.status;
    // A failed turn's prompt stays in the history.
    EXPECT_EQ(requests.back().body.find("\"content\":\"x\"") != std::string::npos, true);
  }
}

TEST_F(ChatSession, AnEndpointNotReachedFailsTheTurnAndKeepsTools) {
  int port = 0;
  {
    LoopbackHttpServer closed({});
    port = std::stoi(closed.url().substr(closed.url().rfind(':') + 1));
  }
  auto s = session("http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(turn_error(*s), "agent session start failed: endpoint OpenAI-compatible indisponible");
  EXPECT_FALSE(testing::exists(dir / "chat-transcript.json"));
  LoopbackHttpServer server({text_reply("up")});
  config.endpoint = server.url();
  auto again = OpenAiCompatibleSession::create(domain::SessionId::new_random(), config, dir.path(),
                                               "", tools);
  ASSERT_TRUE(again);
  ASSERT_TRUE((*again)->send("x"));
  EXPECT_NE(server.requests()[0].body.find("\"tools\""), std::string::npos);
}

TEST_F(ChatSession, Timeouts) {
  config.request_timeout_ms = 300;
  HttpReply slow = text_reply("late");
  slow.delay = std::chrono::milliseconds(3000);
  HttpReply stalls = sse_reply({chunk(R"({"content":"a"})"), chunk(R"({"content":"b"})")});
  stalls.pause = std::chrono::milliseconds(3000);
  LoopbackHttpServer server({slow, text_reply("ok"), slow, stalls});
  auto s = session(server.url(), false);
  EXPECT_EQ(turn_error(*s), "agent session start failed: endpoint OpenAI-compatible indisponible");
  EXPECT_EQ(turn_error(*s), "ok");
  const std::string after = turn_error(*s);
  EXPECT_TRUE(
      after.starts_with("agent session io failed: communication endpoint OpenAI-compatible: "))
      << after;
  const std::string mid = turn_error(*s);
  EXPECT_TRUE(mid.starts_with("agent session io failed: lecture flux SSE: ")) << mid;
}

TEST_F(ChatSession, BodiesCutAnywhereReadTheSame) {
  const std::string line =
      "data: {\"choices\":[{\"delta\":{\"content\":\"\xC3\xA9t\xC3\xA9\"}}]}\n";
  const std::size_t in_data = 10;
  const std::size_t in_char = line.find('\xC3') + 1;
  LoopbackHttpServer server({sse_reply({line.substr(0, in_data), line.substr(in_data)}),
                             sse_reply({line.substr(0, in_char), line.substr(in_char)}),
                             json_reply(R"({"choices":[{"message":{"content":"whole"}}]})")});
  auto s = session(server.url(), false);
  for (const std::string expected : {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "whole"}) {
    auto turn = s->send("x");
    ASSERT_TRUE(turn) << turn.error().message();
    EXPECT_EQ(describe(testing::all_of(**turn)).back(), "Final(" + expected + ")");
  }
}

TEST_F(ChatSession, BadBodiesFailTheTurnAndKeepTheStoredTranscript) {
  LoopbackHttpServer server(
      {text_reply("first"), json_reply(R"({"choices":[]})"), sse_reply({"data: {broken\n"})});
  auto s = session(server.url(), false);
  ASSERT_EQ(turn_error(*s), "ok");
  const std::string stored = transcript();
  EXPECT_EQ(turn_error(*s),
            "agent session decode failed: chat completion schema missing choices[0].message");
  EXPECT_TRUE(
      turn_error(*s).starts_with("agent session decode failed: chat delta JSON illisible: "));
  EXPECT_EQ(transcript(), stored);
}

// A write torn by a crash must never leave a transcript that the next
// session refuses: the file is replaced by a renamed sibling, so a second
// name of the old file keeps the old text whole.
TEST_F(ChatSession, TheTranscriptIsReplacedNotRewrittenInPlace) {
  const std::string old_text = "[\n  {\n    \"content\": \"s\",\n    \"role\": \"system\"\n  }\n]";
  testing::spit(dir / "chat-transcript.json", old_text);
  ASSERT_EQ(::link((dir / "chat-transcript.json").c_str(), (dir / "old-name").c_str()), 0);
  LoopbackHttpServer server({text_reply("new")});
  auto s = session(server.url(), false);
  ASSERT_EQ(turn_error(*s), "ok");
  EXPECT_EQ(testing::slurp(dir / "old-name"), old_text);
  auto stored = json::parse(transcript());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->as_array().size(), 3u);
}

TEST_F(ChatSession, ConstructionFailures) {
  config.api_key_env = "KAVO_TEST_UNSET_KEY";
  ::unsetenv("KAVO_TEST_UNSET_KEY");
  auto no_key = OpenAiCompatibleSession::create(domain::SessionId::new_random(), config, dir.path(),
                                                "", nullptr);
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error().message(),
            "agent session start failed: variable d'environnement `KAVO_TEST_UNSET_KEY` "
            "introuvable pour la clé API");
  config.api_key_env.reset();

  testing::spit(dir / "chat-transcript.json", R"({"role":"system"})");
  auto object = OpenAiCompatibleSession::create(domain::SessionId::new_random(), config, dir.path(),
                                                "", nullptr);
  ASSERT_FALSE(object);
  EXPECT_TRUE(object.error().message().starts_with(
      "agent session decode failed: transcript JSON illisible: "))
      << object.error().message();

  ::chmod((dir / "chat-transcript.json").c_str(), 0);
  if (::geteuid() != 0) {
    auto unreadable = OpenAiCompatibleSession::create(domain::SessionId::new_random(), config,
                                                      dir.path(), "", nullptr);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message(),
              "agent session io failed: lecture transcript: Permission denied");
  }
}

}  // namespace
}  // namespace kavo::infrastructure
