// An asker that goes away in the middle of its ask: the MCP connection it
// asked over is closed by its end (its program was killed), and the ask
// ends with it, freeing the target for the next asker. A connection only
// half-closed still gets its answer.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <latch>
#include <thread>

#include "backend/integration/testing/ask_world.hpp"
#include "diag/capture.hpp"
#include "infrastructure/orchestrator/mcp/server.hpp"
#include "infrastructure/orchestrator/mcp/transport.hpp"

namespace kavo::application {
namespace {

using ask_world::final_of;
using ask_world::World;
using domain::ReplyEvent;

// One MCP connection of `requester`, served by the real server on its own
// thread over a socket pair, and closed by it once served, as the server's
// socket does; `agent` is the asker's end.
struct Connection {
  int agent = -1;
  std::jthread serving;

  Connection(World& w, const std::string& requester) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    agent = fds[0];
    serving = std::jthread([&w, requester, fd = fds[1]] {
      {
        infrastructure::StdioTransport transport(infrastructure::LineReader(fd), fd);
        infrastructure::McpServer(w.project, w.service)
            .for_requester(w.ids.at(requester).to_string())
            .serve(transport, {});
      }
      ::close(fd);
    });
  }
  ~Connection() {
    if (agent >= 0) ::close(agent);
    if (serving.joinable()) serving.join();
  }
  void send(std::string_view line) {
    std::string text(line);
    text += '\n';
    ASSERT_TRUE(infrastructure::write_all(agent, text));
  }
  // Everything the server writes until it closes.
  std::string rest() {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(agent, buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
};

constexpr std::string_view kAskB =
    R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"kavo_ask_agent","arguments":{"target":"B","task":"hold"}}})";

struct HangUp : ::testing::Test {
  // A window long enough never to end a turn here.
  World w{{"A", "B", "C"}, 3'600'000};
  std::latch b_in_turn{1};
  std::mutex mutex;
  std::condition_variable_any changed;
  bool answer = false;

  void SetUp() override {
    w.script(
        "B",
        [this](std::string_view prompt,
               std::stop_token stop) -> Result<std::vector<ReplyEvent>, domain::AgentSessionError> {
          if (prompt != "hold") return final_of("quick");
          b_in_turn.count_down();
          std::unique_lock lock(mutex);
          if (changed.wait(lock, stop, [&] { return answer; })) return final_of("held");
          return std::unexpected(domain::AgentSessionError::Io{std::string(domain::kTurnStopped)});
        });
  }
  void let_b_answer() {
    {
      std::lock_guard lock(mutex);
      answer = true;
    }
    changed.notify_all();
  }
};

TEST_F(HangUp, AnAskerGoneWithItsConnectionFreesTheTargetAtOnce) {
  diag::Capture quiet(diag::Capture::Echo::kOff);
  {
    Connection a(w, "A");
    a.send(kAskB);
    b_in_turn.wait();
    // The asker's program dies: its end of the connection closes whole.
    ::close(std::exchange(a.agent, -1));
    // C's ask is served without waiting for B's held turn to end by itself.
    auto c = w.service->dispatch(w.project, w.ask("B", "quick", "C"));
    ASSERT_TRUE(c.has_value()) << c.error().message();
    EXPECT_EQ(*c->reply, "quick");
  }
  w.expect_nothing_left("after the hang-up");
}

TEST_F(HangUp, AHalfClosedConnectionStillGetsItsAnswer) {
  diag::Capture quiet(diag::Capture::Echo::kOff);
  Connection a(w, "A");
  a.send(kAskB);
  b_in_turn.wait();
  ASSERT_EQ(::shutdown(a.agent, SHUT_WR), 0);
  let_b_answer();
  const std::string answered = a.rest();
  EXPECT_EQ(answered,
            R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"text":"held","type":"text"}],)"
            R"("isError":false}})"
            "\n");
}

}  // namespace
}  // namespace kavo::application
