#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "application/terminal/registry.hpp"
#include "backend/core/modules/orchestrator.hpp"
#include "backend/core/modules/runtime.hpp"
#include "backend/core/modules/shared.hpp"
#include "desktop/commands/window_door.hpp"
#include "desktop/testing/command_fixture.hpp"
#include "domain/ports/agent_session.hpp"

// A namespace per file: CI compiles several test files as one unit.
namespace kavo::desktop::commands::testing::chats_test {
namespace {

using domain::ReplyEvent;

// One turn's events, fed by the test while the pump reads them.
struct Feed {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<ReplyEvent> events;
  bool closed = false;
  void push(ReplyEvent e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
    cv.notify_all();
  }
  void close() {
    std::lock_guard lock(mu);
    closed = true;
    cv.notify_all();
  }
};

class FeedStream final : public domain::ReplyStream {
 public:
  explicit FeedStream(std::shared_ptr<Feed> feed) : feed_(std::move(feed)) {}
  std::optional<ReplyEvent> next() override {
    std::unique_lock lock(feed_->mu);
    feed_->cv.wait(lock, [&] { return !feed_->events.empty() || feed_->closed; });
    if (feed_->events.empty()) return std::nullopt;
    ReplyEvent e = std::move(feed_->events.front());
    feed_->events.pop_front();
    return e;
  }

 private:
  std::shared_ptr<Feed> feed_;
};

// A structured session whose turns the test scripts.
class ScriptedSession final : public domain::AgentSession {
 public:
  explicit ScriptedSession(domain::SessionId id) : id_(id) {}
  domain::SessionId id() const override { return id_; }
  std::optional<std::string> conversation_id() const override { return "conv-1"; }
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> send(
      std::string_view prompt) override {
    std::lock_guard lock(mu_);
    prompts.emplace_back(prompt);
    if (fail_send) return std::unexpected(domain::AgentSessionError::Io{"pipe closed"});
    turns.push_back(std::make_shared<Feed>());
    sent_.notify_all();
    return std::make_unique<FeedStream>(turns.back());
  }
  Result<void, domain::AgentSessionError> shutdown() override {
    std::lock_guard lock(mu_);
    for (auto& t : turns) t->close();
    if (fail_shutdown) return std::unexpected(domain::AgentSessionError::Io{"still busy"});
    return {};
  }
  // The turn of the i-th send, once the chat pump has sent it (a minute
  // at most): the command answers before its turn starts.
  std::shared_ptr<Feed> turn(std::size_t i) {
    std::unique_lock lock(mu_);
    sent_.wait_for(lock, 60s, [&] { return turns.size() > i; });
    return turns.at(i);
  }

  bool fail_send = false;
  bool fail_shutdown = false;
  std::vector<std::string> prompts;

 private:
  domain::SessionId id_;
  std::mutex mu_;
  std::condition_variable sent_;
  std::vector<std::shared_ptr<Feed>> turns;
};

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kS = "55555555-0000-4000-8000-000000000001";
constexpr std::string_view kG = "cccccccc-0000-4000-8000-000000000001";
constexpr std::string_view kN = "bbbbbbbb-0000-4000-8000-000000000001";

struct ChatCommands : CommandTest {
  ChatCommands() {
    session = std::make_shared<ScriptedSession>(id_of<domain::SessionId>(kS));
    state->core->ports->structured_sessions->insert_in_project(id_of<domain::ProjectId>(kP),
                                                               session, id_of<domain::AgentId>(kG),
                                                               id_of<domain::NodeId>(kN));
  }
  WindowDoor& door() { return *state->window_door; }
  std::string send(std::string_view prompt, std::uint64_t ch) {
    return call("agent_send",
                fmt::format(R"({{"sessionId":"{}","prompt":"{}","onReply":"__CHANNEL__:{}"}})", kS,
                            prompt, ch));
  }
  // Ends the turn and waits for its pump to end.
  void finish(std::size_t turn) {
    session->turn(turn)->close();
    for (int i = 0; i < 6000 && door().chat_pumps.running() > 0; ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_EQ(door().chat_pumps.running(), 0u);
  }

  std::shared_ptr<ScriptedSession> session;
};

// Each turn hands the page at least one closing chunk.
TEST_F(ChatCommands, TurnsEndWithOneClosingChunk) {
  struct Case {
    std::string name;
    std::vector<ReplyEvent> events;
    std::vector<std::string> chunks;
  };
  const std::vector<Case> cases{
      {"deltas only: the fallback follows",
       {ReplyEvent::TextDelta{"Bon"}, ReplyEvent::Progress{}, ReplyEvent::TextDelta{"jour"}},
       {R"({"kind":"textDelta","text":"Bon"})", R"({"kind":"textDelta","text":"jour"})",
        R"({"kind":"error","message":"Le modèle n'a renvoyé aucune réponse."})"}},
      {"blank final: an error, no fallback",
       {ReplyEvent::ToolActivity{"grep"}, ReplyEvent::Final{"   "}},
       {R"({"kind":"toolActivity","label":"grep"})",
        R"({"kind":"error","message":"Réponse vide du modèle."})"}},
      {"error: no fallback",
       {ReplyEvent::RateLimited{std::nullopt}, ReplyEvent::Error{"boom"}},
       {R"({"kind":"error","message":"boom"})"}},
      {"final kept as sent",
       {ReplyEvent::Final{" Fini. "}},
       {R"({"kind":"final","content":" Fini. "})"}},
  };
  std::size_t turn = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t ch = 10 + turn;
    EXPECT_EQ(send("salut", ch), "ok null");
    for (const auto& e : c.events) session->turn(turn)->push(e);
    finish(turn++);
    EXPECT_EQ(channel(ch)->messages(), c.chunks);
  }
}

// A view that shows the chat again mid-turn gets what came so far in the
// answer and the rest on its channel; the ending pump leaves it attached.
TEST_F(ChatCommands, ReattachDuringTurnKeepsNewChannel) {
  EXPECT_EQ(send("go", 1), "ok null");
  session->turn(0)->push(ReplyEvent::TextDelta{"a"});
  ASSERT_TRUE(channel(1)->wait_for_count(1));
  const std::string again = call(
      "reattach_agent_chat", fmt::format(R"({{"sessionId":"{}","onReply":"__CHANNEL__:2"}})", kS));
  EXPECT_EQ(again,
            fmt::format(
                R"(ok {{"sessionId":"{}","scrollback":[{{"kind":"textDelta","text":"a"}}]}})", kS));
  session->turn(0)->push(ReplyEvent::Final{"done"});
  finish(0);
  EXPECT_EQ(channel(2)->messages(),
            std::vector<std::string>{R"({"kind":"final","content":"done"})"});
  EXPECT_EQ(channel(1)->messages(), std::vector<std::string>{R"({"kind":"textDelta","text":"a"})"});
  // Still attached: a later chunk of the session reaches the second view.
  EXPECT_TRUE(
      state->chat_bridge
          ->try_send_output(id_of<domain::SessionId>(kS), backend::dto::ReplyTextDelta{"late"})
          .delivered());
}

// An answer longer than the replay bound is still there for a view that
// shows the chat again.
TEST_F(ChatCommands, ReattachAfterAnAnswerOverTheReplayBound) {
  EXPECT_EQ(send("go", 1), "ok null");
  session->turn(0)->push(ReplyEvent::TextDelta{"a"});
  const std::string answer(600 * 1024, 'x');
  session->turn(0)->push(ReplyEvent::Final{answer});
  finish(0);
  const std::string again = call(
      "reattach_agent_chat", fmt::format(R"({{"sessionId":"{}","onReply":"__CHANNEL__:2"}})", kS));
  EXPECT_EQ(
      again,
      fmt::format(R"(ok {{"sessionId":"{}","scrollback":[{{"kind":"final","content":"{}"}}]}})", kS,
                  answer));
}

// A rate limit inside a turn goes to the session-limit service under the
// session's agent and cell, and shows no chunk: a resume is planned where a
// launch of the agent can be resumed, else it is only announced.
TEST_F(ChatCommands, RateLimitInTurnIsReported) {
  for (const bool launched : {false, true}) {
    SCOPED_TRACE(launched ? "a launch to resume" : "no launch to resume");
    if (launched)
      core->runtime->remember_launch(add_project("proj", std::string(kP)),
                                     id_of<domain::AgentId>(kG), 24, 80);
    (void)take_events();
    const std::size_t turn = launched ? 1 : 0;
    const std::uint64_t ch = launched ? 2 : 1;
    EXPECT_EQ(send("go", ch), "ok null");
    session->turn(turn)->push(ReplyEvent::RateLimited{4102444800000});
    session->turn(turn)->push(ReplyEvent::Final{"ok"});
    finish(turn);
    EXPECT_EQ(channel(ch)->messages(),
              std::vector<std::string>{R"({"kind":"final","content":"ok"})"});
    std::vector<std::string> events{fmt::format(
        R"({{"type":"agentRateLimited","agentId":"{}","resetsAtMs":4102444800000}})", kG)};
    if (launched)
      events.push_back(fmt::format(
          R"({{"type":"agentResumeScheduled","agentId":"{}","fireAtMs":4102444800000}})", kG));
    EXPECT_EQ(take_events(), events);
    EXPECT_EQ(core->orchestrator->session_limits->armed(), launched ? 1u : 0u);
  }
}

TEST_F(ChatCommands, RefusalsAndClosing) {
  const std::string unknown = "99999999-9999-4999-8999-999999999999";
  EXPECT_EQ(
      call("agent_send",
           fmt::format(R"({{"sessionId":"{}","prompt":"x","onReply":"__CHANNEL__:1"}})", unknown)),
      fmt::format(R"(err {{"code":"NOT_FOUND","message":"not found: structured session {}"}})",
                  unknown));
  EXPECT_FALSE(
      state->chat_bridge
          ->try_send_output(id_of<domain::SessionId>(unknown), backend::dto::ReplyTextDelta{"x"})
          .delivered());
  EXPECT_EQ(call("reattach_agent_chat", R"({"sessionId":"nope","onReply":"__CHANNEL__:1"})"),
            R"(err {"code":"INVALID","message":"invalid session id: nope"})");
  EXPECT_EQ(
      call("list_live_agents", fmt::format(R"({{"projectId":"{}"}})", kP)),
      fmt::format(R"(ok [{{"agentId":"{}","nodeId":"{}","sessionId":"{}","kind":"structured"}}])",
                  kG, kN, kS));
  EXPECT_EQ(call("list_live_agents", fmt::format(R"({{"projectId":"{}"}})", unknown)), "ok []");

  // The turn runs apart from the command: a send that fails is told on
  // the channel, which stays attached.
  session->fail_send = true;
  EXPECT_EQ(send("x", 3), "ok null");
  ASSERT_TRUE(channel(3)->wait_for_count(1));
  EXPECT_EQ(channel(3)->messages(),
            std::vector<std::string>{
                R"({"kind":"error","message":"agent session io failed: pipe closed"})"});
  for (int i = 0; i < 6000 && door().chat_pumps.running() > 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(state->chat_bridge
                  ->try_send_output(id_of<domain::SessionId>(kS), backend::dto::ReplyTextDelta{"y"})
                  .delivered());

  // A failed shutdown still drops the chat stream.
  session->fail_shutdown = true;
  EXPECT_EQ(
      call("close_agent_session", fmt::format(R"({{"sessionId":"{}"}})", kS)),
      R"(err {"code":"PROCESS","message":"process error: agent session io failed: still busy"})");
  EXPECT_TRUE(state->chat_bridge->scrollback(id_of<domain::SessionId>(kS)).empty());
  EXPECT_EQ(call("close_agent_session", fmt::format(R"({{"sessionId":"{}"}})", kS)),
            fmt::format(
                R"(err {{"code":"NOT_FOUND","message":"not found: structured session {}"}})", kS));
  EXPECT_EQ(call("list_live_agents", fmt::format(R"({{"projectId":"{}"}})", kP)), "ok []");
}

}  // namespace
}  // namespace kavo::desktop::commands::testing::chats_test
