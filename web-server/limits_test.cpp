// The server under hostile clients on 127.0.0.1: strangers that hold
// connections open, one device that opens socket after socket, sockets
// that never read. Each loop is bounded; every wait has its end.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "application/terminal/usecases.hpp"
#include "backend/dto/ids.hpp"
#include "base/uuid.hpp"
#include "domain/ports/device_session_store.hpp"
#include "domain/ports/pty_port.hpp"
#include "web-server/admission.hpp"
#include "web-server/testing/harness.hpp"
#include "web-server/testing/ws_client.hpp"

namespace kavo::web_server {
namespace limits_test {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::body_of;
using testing::exchange;
using testing::Harness;
using testing::header_of;
using testing::status_line;
using testing::text;
using testing::WsClient;

void room_for_descriptors() {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
  ::setrlimit(RLIMIT_NOFILE, &files);
}

std::string post(const Harness& h, const std::string& path, const std::string& body,
                 const std::string& cookie = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nOrigin: " + h.origin() + "\r\n" +
         (cookie.empty() ? "" : cookie + "\r\n") + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

std::size_t count_starting(const std::vector<std::string>& lines, std::string_view prefix) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

// The places of a budget, each piece of the policy alone.
TEST(AdmissionPolicy, BudgetsAndTheirRefusals) {
  const IpAddress a = IpAddress::v4(10, 0, 0, 1), b = IpAddress::v4(10, 0, 0, 2);
  const auto device = [](int n) {
    return domain::DeviceId::from_uuid(*Uuid::parse(fmt::format("00000000-0000-4000-8000-00000000000{}", n)));
  };
  Admission adm({.unauthenticated = 2, .unauthenticated_per_peer = 2, .paired = 1, .websockets = 3,
                 .websockets_per_device = 2});
  int evicted = 0;
  const auto evict = [&] { ++evicted; };
  auto first = adm.admit(a, evict);
  auto second = adm.admit(b, evict);
  ASSERT_TRUE(first && second);
  // Both busy answering: nobody to take a place from, the third is refused.
  adm.busy(first->id);
  adm.busy(second->id);
  EXPECT_FALSE(adm.admit(a, evict));
  // A paired request leaves the budget; the paired budget holds one.
  EXPECT_TRUE(adm.to_paired(first->id));
  EXPECT_FALSE(adm.to_paired(second->id));
  EXPECT_EQ(adm.counts(), (AdmissionCounts{1, 1, 0}));
  // A reading place is taken for a new one when the budget is full.
  auto c = adm.admit(a, evict);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->evicted.empty());
  auto d = adm.admit(a, evict);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->evicted.size(), 1u);
  d->evicted.front()();
  EXPECT_EQ(evicted, 1);
  adm.release(c->id);  // taken already: nothing changes
  // Sockets: two per device, three in all, whatever the pool they came from.
  EXPECT_EQ(adm.to_websocket(d->id, device(1)), std::nullopt);
  EXPECT_EQ(adm.to_websocket(second->id, device(1)), std::nullopt);
  EXPECT_EQ(adm.to_websocket(first->id, device(1)), Admission::Refusal::DeviceFull);
  EXPECT_EQ(adm.to_websocket(first->id, device(2)), std::nullopt);
  auto late = adm.admit(b, evict);
  ASSERT_TRUE(late);
  EXPECT_EQ(adm.to_websocket(late->id, device(3)), Admission::Refusal::Full);
  EXPECT_EQ(adm.counts(), (AdmissionCounts{1, 0, 3}));
  // A released socket gives its device's place back.
  adm.release(d->id);
  EXPECT_EQ(adm.to_websocket(late->id, device(1)), std::nullopt);
  EXPECT_EQ(adm.counts(), (AdmissionCounts{0, 0, 3}));
  EXPECT_EQ(adm.total(), 3u);
}

// 300 strangers trickling heads and bodies hold no place a paired client
// or a new pairing needs; each is refused with a status, and the log
// stays short.
TEST(Attack, SlowStrangersLeavePairedRequestsAndPairingServed) {
  room_for_descriptors();
  Harness h(false);
  ServerOptions o;
  o.security_log_burst = 20;
  h.start(o);
  const std::string cookie = testing::pair_device(h, "laptop");
  constexpr int kStrangers = 300;
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0}, unanswered{0};
  std::atomic<std::size_t> most_unauthenticated{0};
  std::vector<std::thread> strangers;
  for (int t = 0; t < 10; ++t)
    strangers.emplace_back([&, t] {
      std::vector<int> fds;
      for (int i = 0; i < kStrangers / 10; ++i) {
        const int fd = testing::connect_to(h.port);
        // Half trickle a head, half a body that would take minutes.
        const std::string start = (i + t) % 2 == 0
                                      ? std::string("GET / HTTP/1.1\r\n")
                                      : std::string("POST /api/pair HTTP/1.1\r\nContent-Length: 100000\r\n\r\n");
        (void)::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
        fds.push_back(fd);
      }
      while (!stop) {
        for (const int fd : fds) (void)::send(fd, "x", 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(50ms);
        most_unauthenticated = std::max(most_unauthenticated.load(),
                                        h.server->admission_counts().unauthenticated);
      }
      for (const int fd : fds) {
        ::shutdown(fd, SHUT_WR);
        const Answer a = testing::read_until_closed(fd, 100ms);
        if (a.bytes.starts_with("HTTP/1.1 503 ") || a.bytes.starts_with("HTTP/1.1 408 "))
          ++answered;
        else
          ++unanswered;
        ::close(fd);
      }
    });
  // Every stranger is connected and most were already turned away.
  for (int i = 0; i < 1000 && h.server->admission_counts().unauthenticated < 128; ++i)
    std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(300ms);

  const std::string health = exchange(h.port, {post(h, "/api/invoke", R"({"command":"health"})", cookie)}, 0ms, 5s).bytes;
  EXPECT_EQ(status_line(health), "HTTP/1.1 200 OK") << health;
  const std::string code = h.server->state()->generate_pairing_code().code;
  const std::string paired =
      exchange(h.port, {post(h, "/api/pair", R"({"code":")" + code + R"(","name":"phone"})")}, 0ms, 5s).bytes;
  EXPECT_EQ(body_of(paired), "{\"paired\":true}") << paired;
  const std::string fresh = header_of(paired, "set-cookie");
  const std::string devices = exchange(h.port, {"GET /api/devices HTTP/1.1\r\nOrigin: " + h.origin() +
                                                 "\r\nCookie: " + fresh.substr(0, fresh.find(';')) + "\r\n\r\n"},
                                        0ms, 5s)
                                  .bytes;
  EXPECT_EQ(status_line(devices), "HTTP/1.1 200 OK");
  stop = true;
  for (auto& t : strangers) t.join();
  EXPECT_LE(most_unauthenticated.load(), 128u);
  // Those the server still held when they stopped got no answer: every
  // other was refused with a status.
  EXPECT_GE(answered.load(), kStrangers - 128);
  EXPECT_EQ(answered + unanswered, kStrangers);
  const auto lines = h.log->take();
  EXPECT_EQ(count_starting(lines, "connection refused reason=evicted "), 20u);
  EXPECT_LE(lines.size(), 20u * 4 + 4) << "at most a burst a reason in one window";
  EXPECT_EQ(h.core.ports->device_session_store->load_devices()->size(), 2u);
}

// One device opening socket after socket keeps its limit; the rest are
// refused at once with 429, and a new device pairs and connects.
TEST(Attack, OneDevicesSocketsLeaveRoomForAnother) {
  room_for_descriptors();
  Harness h(false);
  ServerOptions o;
  o.limits.websockets = 64;
  o.limits.websockets_per_device = 32;
  h.start(o);
  const std::string cookie = testing::pair_device(h, "hostile");
  std::vector<std::unique_ptr<WsClient>> sockets;
  int upgraded = 0, refused = 0;
  for (int i = 0; i < 300; ++i) {
    auto ws = std::make_unique<WsClient>(h.port, testing::ws_headers(h, cookie));
    if (ws->head().starts_with("HTTP/1.1 101 ")) {
      ++upgraded;
      sockets.push_back(std::move(ws));
    } else {
      refused += ws->head().starts_with("HTTP/1.1 429 Too Many Requests") &&
                 ws->head().find("retry-after: 5\r\n") != std::string::npos;
    }
  }
  EXPECT_EQ(upgraded, 32);
  EXPECT_EQ(refused, 268);
  EXPECT_EQ(h.server->admission_counts().websockets, 32u);
  const std::string other = testing::pair_device(h, "phone");
  ASSERT_NE(other, "Cookie: ");
  WsClient ws(h.port, testing::ws_headers(h, other));
  ASSERT_TRUE(ws.head().starts_with("HTTP/1.1 101 ")) << ws.head();
  ws.send(text(R"({"id":"p","kind":"ping"})"));
  EXPECT_TRUE(ws.next_of("pong"));
  // The hostile device's sockets still answer too: nothing of theirs was
  // taken to make room.
  sockets.front()->send(text(R"({"id":"p","kind":"ping"})"));
  EXPECT_TRUE(sockets.front()->next_of("pong"));
  const auto lines = h.log->take();
  EXPECT_EQ(count_starting(lines, "connection refused reason=websocket_device_limit "), 20u);
  EXPECT_EQ(count_starting(lines, "suppressed "), 0u) << "told at the next window's first refusal";
  sockets.clear();
  for (int i = 0; i < 400 && h.server->admission_counts().websockets > 1; ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(h.server->admission_counts().websockets, 1u);
}

// The server pings; a client that answers (as browsers do) stays, one
// that never does is closed with a Close frame that says why.
TEST(WsIdle, PingsKeepAnsweringClientsAndCloseSilentOnes) {
  Harness h(false);
  ServerOptions o;
  o.ws_ping_interval = 100ms;
  o.ws_idle_deadline = 400ms;
  h.start(o);
  const std::string cookie = testing::pair_device(h, "d");
  WsClient answering(h.port, testing::ws_headers(h, cookie));
  WsClient silent(h.port, testing::ws_headers(h, cookie));
  WsClient trickling(h.port, testing::ws_headers(h, cookie));
  ASSERT_TRUE(silent.head().starts_with("HTTP/1.1 101 "));
  silent.answer_pings(false);
  // Half a frame, then nothing: a frame begun is not a frame heard.
  const std::string frame = text(R"({"id":"p","kind":"ping"})");
  trickling.send(frame.substr(0, 3));
  // Far past the deadline, pinged all along, the answering one is open.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(answering.next(100ms));
  EXPECT_GE(answering.pings(), 5u);
  for (WsClient* ws : {&silent, &trickling}) {
    while (ws->next(5s)) {
    }
    EXPECT_TRUE(ws->closed());
    ASSERT_TRUE(ws->close_frame());
    EXPECT_EQ(*ws->close_frame(), (std::pair<std::uint16_t, std::string>{1001, "idle timeout"}));
  }
  answering.send(text(R"({"id":"q","kind":"ping"})"));
  EXPECT_TRUE(answering.next_of("pong"));
  EXPECT_FALSE(answering.closed());
  const auto lines = h.log->take();
  EXPECT_EQ(count_starting(lines, "connection refused reason=websocket_idle peer=127.0.0.1"), 2u);
}

// Sockets that never read fill their queues up to their bound in bytes, all
// of them up to the server's; what they held is given back, and a client
// that reads beside them gets its output whole.
TEST(WsQueues, NeverReadingSocketsStayWithinTheBoundsAndGiveBack) {
  Harness h(false);
  ServerOptions o;
  o.ws_queue_bytes = 256 << 10;
  o.ws_total_queue_bytes = 1 << 20;
  // Long enough that the stalled queues stand side by side while a loaded
  // machine's terminals fill them.
  o.ws_write_deadline = 6s;
  h.start(o);
  const std::string cookie = testing::pair_device(h, "d");
  std::vector<std::unique_ptr<WsClient>> stalled;
  std::vector<std::string> terminals;
  for (int i = 0; i < 12; ++i) {
    auto ws = std::make_unique<WsClient>(h.port, testing::ws_headers(h, cookie));
    ASSERT_TRUE(ws->head().starts_with("HTTP/1.1 101 "));
    // Little room in the kernel: the backlog stays in the server.
    const int small = 4096;
    ::setsockopt(ws->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ws->send(text(R"({"id":"y","kind":"terminal.open","payload":{"cwd":"/","rows":24,"cols":80,"command":"/usr/bin/yes","args":["0123456789abcdef0123456789abcdef"]}})"));
    auto attached = ws->next_of("terminal.attached");
    ASSERT_TRUE(attached);
    terminals.emplace_back(
        attached->find("payload")->find("session")->find("sessionId")->as_string());
    stalled.push_back(std::move(ws));
  }
  WsClient reading(h.port, testing::ws_headers(h, cookie));
  reading.send(text(R"({"id":"o","kind":"terminal.open","payload":{"cwd":"/","rows":24,"cols":80,"command":"/bin/sh"}})"));
  auto attached = reading.next_of("terminal.attached");
  ASSERT_TRUE(attached);
  const std::string sh(attached->find("payload")->find("session")->find("sessionId")->as_string());
  std::uint64_t seq = attached->find("payload")->find("nextSeq")->as_unsigned();
  // From here on the stalled sockets read nothing until they are closed.
  // On a loaded machine one queue may fill, lose its stream and give its
  // bytes back before the next fills, and a queue stops a frame short of
  // its bound: half of one proves the backlog stood in the server, since
  // the kernel takes 4 KiB.
  constexpr std::size_t kBacklog = 128u << 10;
  for (int i = 0; i < 3000 && h.server->queued().peak < kBacklog; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(h.server->queued().peak, kBacklog) << "the stalled sockets' queues filled";
  reading.send(testing::input("i", sh, "echo alive-$((5*5))\n"));
  EXPECT_NE(testing::read_output(reading, sh, &seq, "alive-25").find("alive-25"), std::string::npos);
  EXPECT_LE(h.server->queued().peak, 1u << 20);
  // Each stalled socket lost its stream, or was closed by its write
  // deadline or the server's bound, the client still reading nothing: what
  // their queues held is all given back.
  for (int i = 0; i < 6000 && h.server->queued().bytes > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(h.server->queued().bytes, 0u);
  EXPECT_LE(h.server->queued().peak, 1u << 20);
  for (const auto& id : terminals)
    (void)h.core.terminals->close_terminal->execute(*backend::dto::parse_session_id(id));
  (void)h.core.terminals->close_terminal->execute(*backend::dto::parse_session_id(sh));
  (void)h.server->stop();
}

// A burst a reason per window reaches the log; the next window's first
// line counts what was left out.
TEST(SecurityLog, RefusalsAreRateLimitedPerReason) {
  auto inner = std::make_shared<testing::RecordingLogger>();
  RateLimitedSecurityLogger log(inner, 200ms, 3);
  const IpAddress peer = IpAddress::v4(10, 0, 0, 9);
  for (int i = 0; i < 10; ++i) log.log({SecurityLogEvent::ConnectionRefused{"evicted", peer}});
  log.log({SecurityLogEvent::ConnectionRefused{"head_deadline", peer}});
  log.log({SecurityLogEvent::PairingFailed{"rate_limited", std::nullopt}});
  EXPECT_EQ(inner->take(), (std::vector<std::string>{
                               "connection refused reason=evicted peer=10.0.0.9",
                               "connection refused reason=evicted peer=10.0.0.9",
                               "connection refused reason=evicted peer=10.0.0.9",
                               "connection refused reason=head_deadline peer=10.0.0.9",
                               "pairing failed reason=rate_limited origin=<missing>",
                           }));
  std::this_thread::sleep_for(250ms);
  log.log({SecurityLogEvent::ConnectionRefused{"evicted", peer}});
  EXPECT_EQ(inner->take(), (std::vector<std::string>{
                               "suppressed count=7 like=connection refused reason=evicted",
                               "connection refused reason=evicted peer=10.0.0.9",
                           }));
}

}  // namespace
}  // namespace limits_test
}  // namespace kavo::web_server
