// The commands over HTTP with paired sessions, on a real server over a
// real core: two clients that update one ticket with the same version
// (one wins, one is told CONFLICT), and the cookie renewed on every
// answer that passed the session check; and the events of commands run
// there reaching an open WebSocket.
#include <gtest/gtest.h>

#include <thread>

#include "web-server/testing/core_fixture.hpp"
#include "web-server/testing/harness.hpp"
#include "web-server/testing/ws_client.hpp"

namespace kavo::web_server::testing {
namespace http_test {
namespace {

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";

std::string request(const std::string& target, const std::vector<std::string>& headers,
                    const std::string& body) {
  std::string out = "POST " + target + " HTTP/1.1\r\nHost: x\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  return out + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct OverHttp : ::testing::Test {
  OverHttp() {
    std::filesystem::create_directories(h.dir.path() + "/data");
    core = std::shared_ptr<backend::core::BackendCore>(
        backend::core::BackendCore::build(h.dir.path() + "/data", test_settings(h.dir.path())));
    h.core = ServerCore::from(core);
    h.start();
    origin = "Origin: " + h.origin();
  }
  ~OverHttp() override {
    (void)h.server->stop();
    h.core = {};
    core->shutdown();
  }

  std::string send(const std::string& bytes) { return exchange(h.port, {bytes}).bytes; }

  std::string pair_device(const std::string& name) {
    const std::string code = h.server->state()->generate_pairing_code().code;
    const std::string a =
        send(request("/api/pair", {origin}, R"({"code":")" + code + R"(","name":")" + name + "\"}"));
    const std::string set = header_of(a, "set-cookie");
    return "Cookie: " + set.substr(0, set.find(';'));
  }

  std::string invoke_as(const std::string& cookie, const std::string& body) {
    return send(request("/api/invoke", {origin, cookie}, body));
  }

  Harness h{false};
  std::shared_ptr<backend::core::BackendCore> core;
  std::string origin;
};

TEST_F(OverHttp, TwoClientsUpdateOneTicketWithOneVersion) {
  const std::string root = h.dir.path() + "/proj";
  std::filesystem::create_directories(root);
  ASSERT_TRUE(core->ports->project_store->save_project(*domain::Project::create(
      id_of<domain::ProjectId>(kP), "proj", *domain::ProjectPath::create(root), domain::RemoteLocal{}, 1)));
  const std::string one = pair_device("one");
  const std::string two = pair_device("two");
  const std::string created = invoke_as(
      one, fmt::format(R"({{"command":"ticket_create","args":{{"request":{{"projectId":"{}","title":"t"}}}}}})", kP));
  ASSERT_EQ(status_line(created), "HTTP/1.1 200 OK") << created;
  EXPECT_EQ(header_of(created, "set-cookie"),
            one.substr(8) + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=34560000");

  const auto update = [](std::string_view title) {
    return fmt::format(
        R"({{"command":"ticket_update","args":{{"projectId":"{}","ref":"#1","title":"{}","expectedVersion":1}}}})",
        kP, title);
  };
  std::string answers[2];
  std::thread a([&] { answers[0] = invoke_as(one, update("by one")); });
  std::thread b([&] { answers[1] = invoke_as(two, update("by two")); });
  a.join();
  b.join();
  std::vector<std::string> statuses{status_line(answers[0]), status_line(answers[1])};
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<std::string>{"HTTP/1.1 200 OK", "HTTP/1.1 409 Conflict"}))
      << answers[0] << "\n" << answers[1];
  const bool first_lost = status_line(answers[0]) == "HTTP/1.1 409 Conflict";
  const std::string& lost = first_lost ? answers[0] : answers[1];
  const std::string& loser = first_lost ? one : two;
  EXPECT_EQ(body_of(lost),
            R"({"code":"CONFLICT","message":"invalid input: issue version conflict: expected 1, actual 2"})");
  // The refusal after the session check renews the cookie too.
  EXPECT_EQ(header_of(lost, "set-cookie"),
            loser.substr(8) + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=34560000");
  const std::string unknown = invoke_as(one, R"({"command":"nope"})");
  EXPECT_EQ(status_line(unknown), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(header_of(unknown, "set-cookie"),
            one.substr(8) + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=34560000");
}

// What the commands publish reaches a socket the browser holds open, each
// event once and in the order the core published them.
TEST_F(OverHttp, CommandEventsReachAnOpenSocket) {
  const std::string root = h.dir.path() + "/proj";
  std::filesystem::create_directories(root);
  ASSERT_TRUE(core->ports->project_store->save_project(*domain::Project::create(
      id_of<domain::ProjectId>(kP), "proj", *domain::ProjectPath::create(root), domain::RemoteLocal{}, 1)));
  const auto published = core->ports->event_bus->subscribe();
  const std::string cookie = pair_device("phone");
  WsClient ws(h.port, ws_headers(h, cookie));
  ASSERT_TRUE(ws.head().starts_with("HTTP/1.1 101 ")) << ws.head();
  // The relay runs once a ping came back.
  ws.send(text(R"({"id":"p","kind":"ping"})"));
  ASSERT_TRUE(ws.next_of("pong"));
  (void)backend::testing::take_events(*core->ports->event_bus, *published);

  const std::vector<std::string> bodies{
      fmt::format(R"({{"command":"ticket_create","args":{{"request":{{"projectId":"{}","title":"t"}}}}}})", kP),
      fmt::format(R"({{"command":"ticket_update","args":{{"projectId":"{}","ref":"#1","title":"u","expectedVersion":1}}}})", kP),
      fmt::format(R"({{"command":"sprint_create","args":{{"projectId":"{}","name":"S1"}}}})", kP),
      // Refused: publishes nothing.
      fmt::format(R"({{"command":"ticket_update","args":{{"projectId":"{}","ref":"#1","title":"v","expectedVersion":1}}}})", kP),
  };
  for (const auto& body : bodies) (void)invoke_as(cookie, body);
  std::vector<std::string> expected;
  for (const auto& e : backend::testing::take_events(*core->ports->event_bus, *published)) {
    auto tree = json::parse(e);
    ASSERT_TRUE(tree) << e;
    expected.push_back(json::write_sorted(*tree));
  }
  ASSERT_GE(expected.size(), 3u);
  std::vector<std::string> relayed;
  while (relayed.size() < expected.size()) {
    auto frame = ws.next_of("event.domain");
    if (!frame) break;
    relayed.push_back(json::write_sorted(*frame->find("payload")));
  }
  EXPECT_EQ(relayed, expected);
  // Nothing more: the refused update published nothing.
  EXPECT_FALSE(ws.next_of("event.domain", std::chrono::milliseconds(300)));
}

}  // namespace
}  // namespace http_test
}  // namespace kavo::web_server::testing
