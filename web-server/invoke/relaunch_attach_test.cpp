// A profile change over HTTP relaunches a running agent, and a browser then
// attaches to the new terminal over the WebSocket and types into it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "application/agent/lifecycle.hpp"
#include "application/agent/lifecycle/launch_agent.hpp"
#include "application/terminal/registry.hpp"
#include "application/terminal/usecases.hpp"
#include "backend/core/modules/agents.hpp"
#include "backend/core/modules/terminals.hpp"
#include "domain/ports/exit_status.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/profile/agent_profile.hpp"
#include "web-server/testing/core_fixture.hpp"
#include "web-server/testing/harness.hpp"

namespace kavo::web_server::testing {
namespace relaunch_attach_test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kNode = "bbbbbbbb-0000-4000-8000-000000000001";

std::string post(const std::string& target, const std::vector<std::string>& headers, const std::string& body) {
  std::string out = "POST " + target + " HTTP/1.1\r\nHost: x\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  return out + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string unbase64(std::string_view s) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : s) {
    const auto at = kAlphabet.find(c);
    if (at == std::string_view::npos) continue;
    bits = (bits << 6) | static_cast<std::uint32_t>(at);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

domain::AgentProfile shell(std::string_view id) {
  domain::AgentProfile p;
  p.id = id_of<domain::ProfileId>(id);
  p.name = std::string(id.substr(0, 4));
  p.command = "/bin/sh";
  p.context_injection.value = domain::ContextInjection::ConventionFile{"AGENTS.md"};
  p.cwd_template = "{agentRunDir}";
  return p;
}

// Just enough of a WebSocket client: masked text frames out, the server's
// unmasked frames in.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  void send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void send_text(std::string_view payload) {
    std::string frame{static_cast<char>(0x81)};
    if (payload.size() < 126) {
      frame += static_cast<char>(0x80 | payload.size());
    } else {
      frame += static_cast<char>(0x80 | 126);
      frame += static_cast<char>(payload.size() >> 8);
      frame += static_cast<char>(payload.size() & 0xFF);
    }
    frame.append(4, '\0');  // a zero mask leaves the payload as it is
    frame += payload;
    send_raw(frame);
  }

  // The upgrade answer's head.
  std::string head() {
    while (buffer_.find("\r\n\r\n") == std::string::npos)
      if (!fill()) return buffer_;
    const auto end = buffer_.find("\r\n\r\n") + 4;
    std::string out = buffer_.substr(0, end);
    buffer_.erase(0, end);
    return out;
  }

  // The next frame's payload; none once the wait is over.
  std::optional<std::string> next() {
    for (;;) {
      if (buffer_.size() >= 2) {
        std::size_t len = static_cast<unsigned char>(buffer_[1]) & 0x7F;
        std::size_t at = 2;
        if (len == 126 && buffer_.size() >= 4) {
          len = (static_cast<unsigned char>(buffer_[2]) << 8) | static_cast<unsigned char>(buffer_[3]);
          at = 4;
        } else if (len == 127 && buffer_.size() >= 10) {
          len = 0;
          for (int i = 2; i < 10; ++i) len = (len << 8) | static_cast<unsigned char>(buffer_[i]);
          at = 10;
        }
        if ((len < 126 || at > 2) && buffer_.size() >= at + len) {
          std::string out = buffer_.substr(at, len);
          buffer_.erase(0, at + len);
          return out;
        }
      }
      if (!fill()) return std::nullopt;
    }
  }

  // The next frame of that kind, others skipped.
  std::optional<json::Value> next_of(std::string_view kind) {
    while (auto frame = next()) {
      auto tree = json::parse(*frame);
      if (tree && tree->find("kind") != nullptr && tree->find("kind")->as_string() == kind)
        return std::move(*tree);
    }
    return std::nullopt;
  }

 private:
  bool fill() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 30'000) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  std::string buffer_;
};

TEST(RelaunchedAgent, IsAttachableOverTheWebSocket) {
  Harness h{false};
  std::filesystem::create_directories(h.dir.path() + "/data");
  std::filesystem::create_directories(h.dir.path() + "/proj");
  auto core = std::shared_ptr<backend::core::BackendCore>(
      backend::core::BackendCore::build(h.dir.path() + "/data", test_settings(h.dir.path())));
  const auto project = *domain::Project::create(id_of<domain::ProjectId>(kP), "proj",
                                                *domain::ProjectPath::create(h.dir.path() + "/proj"),
                                                domain::RemoteLocal{}, 1700000000000);
  ASSERT_TRUE(core->ports->project_store->save_project(project));
  const auto first = shell("22222222-2222-4222-8222-222222222222");
  const auto second = shell("33333333-3333-4333-8333-333333333333");
  ASSERT_TRUE(core->ports->profile_store->save(first));
  ASSERT_TRUE(core->ports->profile_store->save(second));
  auto agent = core->agents->create_agent_from_scratch->execute({project, "Dev", std::nullopt, first.id});
  ASSERT_TRUE(agent);
  auto launched = core->agents->launch_agent->execute(
      {project, agent->id, id_of<domain::NodeId>(kNode), 24, 80, std::nullopt, std::nullopt});
  ASSERT_TRUE(launched);
  {
    h.core = ServerCore::from(core);
    h.start();
    const std::string origin = "Origin: " + h.origin();
    const std::string code = h.server->state()->generate_pairing_code().code;
    const std::string paired =
        exchange(h.port, {post("/api/pair", {origin}, R"({"code":")" + code + R"(","name":"d"})")}).bytes;
    const std::string set = header_of(paired, "set-cookie");
    const std::string cookie = "Cookie: " + set.substr(0, set.find(';'));

    const std::string answer = body_of(
        exchange(h.port,
                 {post("/api/invoke", {origin, cookie},
                       fmt::format(R"({{"command":"change_agent_profile","args":{{"request":{{"projectId":"{}","agentId":"{}","profileId":"{}","rows":30,"cols":100}}}}}})",
                                   kP, agent->id.to_string(), second.id.to_string()))})
            .bytes);
    auto tree = json::parse(answer);
    ASSERT_TRUE(tree && tree->find("relaunchedSession") != nullptr) << answer;
    const std::string session(tree->find("relaunchedSession")->find("sessionId")->as_string());
    EXPECT_NE(session, launched->session.id.to_string());

    Socket ws(connect_to(h.port));
    ws.send_raw("GET /api/ws HTTP/1.1\r\nHost: x\r\n" + origin + "\r\n" + cookie +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    ASSERT_TRUE(ws.head().starts_with("HTTP/1.1 101 "));
    // The old session is gone; the new one attaches and echoes what is typed.
    ws.send_text(fmt::format(R"({{"id":"old","kind":"terminal.attach","payload":{{"sessionId":"{}"}}}})",
                             launched->session.id.to_string()));
    auto refused = ws.next_of("error");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->find("replyTo")->as_string(), "old");
    ws.send_text(fmt::format(R"({{"id":"new","kind":"terminal.attach","payload":{{"sessionId":"{}"}}}})", session));
    auto attached = ws.next_of("terminal.attached");
    ASSERT_TRUE(attached);
    EXPECT_EQ(attached->find("replyTo")->as_string(), "new");
    EXPECT_EQ(attached->find("payload")->find("session")->find("sessionId")->as_string(), session);
    // "echo relaunched-$((6*7))" typed as base64.
    ws.send_text(fmt::format(
        R"({{"id":"i","kind":"terminal.input","payload":{{"sessionId":"{}","bytesBase64":"ZWNobyByZWxhdW5jaGVkLSQoKDYqNykpCg=="}}}})",
        session));
    std::string seen;
    while (seen.find("relaunched-42") == std::string::npos) {
      auto output = ws.next_of("terminal.output");
      if (!output) break;
      seen += unbase64(output->find("payload")->find("bytesBase64")->as_string());
    }
    EXPECT_NE(seen.find("relaunched-42"), std::string::npos) << seen;
    (void)core->terminals->close_terminal->execute(id_of<domain::SessionId>(session));
    (void)h.server->stop();
  }
  h.core = {};
  core->shutdown();
}

}  // namespace
}  // namespace relaunch_attach_test
}  // namespace kavo::web_server::testing
