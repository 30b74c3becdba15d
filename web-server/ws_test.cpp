// The WebSocket door against a real server on 127.0.0.1: raw sockets that
// upgrade, send frames whole, broken or slowly, and read what comes back.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/core.h>
#include <sys/time.h>

#include "application/agent/lifecycle.hpp"
#include "application/device.hpp"
#include "application/terminal/registry.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/agents.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/profile/agent_profile.hpp"
#include "domain/project.hpp"
#include "infrastructure/pty.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "application/terminal/usecases.hpp"
#include "domain/events.hpp"
#include "domain/ports/device_session_store.hpp"
#include "domain/ports/pty_port.hpp"
#include "json/json.hpp"
#include "backend/dto/ids.hpp"
#include "backend/stream/output_bridge.hpp"
#include "backend/stream/output_pumps.hpp"
#include "base/uuid.hpp"
#include "web-server/session.hpp"
#include "web-server/testing/harness.hpp"
#include "web-server/testing/ws_client.hpp"
#include "web-server/ws_codec.hpp"

namespace kavo::web_server {
namespace ws_test {
namespace {

using namespace std::chrono_literals;
using testing::CaptureStderr;
using testing::Harness;

constexpr std::string_view kKey = testing::kWsKey;
using testing::client_frame;
using testing::input;
using testing::read_output;
using testing::send_all;
using testing::text;
using testing::unbase64;
using testing::upgrade_request;
using testing::WsClient;

struct Ws : ::testing::Test {
  Harness h;
  std::string origin = "Origin: " + h.origin();

  std::string pair_device(const std::string& name = "phone") { return testing::pair_device(h, name); }
  std::vector<std::string> good(const std::string& cookie) { return testing::ws_headers(h, cookie); }
  std::unique_ptr<WsClient> open(const std::string& cookie) {
    auto c = std::make_unique<WsClient>(h.port, good(cookie));
    EXPECT_TRUE(c->head().starts_with("HTTP/1.1 101 ")) << c->head();
    return c;
  }
  std::string shell_open(std::string_view id, std::string_view extra = "") {
    return fmt::format(
        R"({{"id":"{}","kind":"terminal.open","payload":{{"cwd":"/","rows":24,"cols":80,"command":"/bin/sh"{}}}}})",
        id, extra);
  }
};

TEST_F(Ws, UpgradesAreAnsweredOrRefusedWithTheirLine) {
  const std::string cookie = pair_device();
  const std::string unknown = "Cookie: kavo_session=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  const std::string up = "Upgrade: websocket", conn = "Connection: Upgrade",
                    key = "Sec-WebSocket-Key: " + std::string(kKey);
  const std::string cors = "access-control-allow-origin: " + h.origin();
  struct Case {
    std::string name;
    std::vector<std::string> headers;
    std::string status;
    std::string body{};
    std::string log{};
  };
  const std::string o = h.origin();
  const std::vector<Case> cases = {
      {"foreign origin", {"Origin: http://evil.example", cookie, up, conn, key},
       "HTTP/1.1 403 Forbidden", R"({"code":"FORBIDDEN","message":"origin not allowed"})",
       "origin rejected route=/api/ws origin=http://evil.example"},
      {"no origin", {cookie, up, conn, key, "Sec-Fetch-Site: same-origin"},
       "HTTP/1.1 403 Forbidden", R"({"code":"FORBIDDEN","message":"missing Origin header"})",
       "origin rejected route=/api/ws origin=<missing>"},
      {"no cookie (nor upgrade)", {origin}, "HTTP/1.1 401 Unauthorized",
       R"({"code":"UNAUTHORIZED","message":"missing session cookie"})",
       "websocket upgrade rejected reason=missing_session origin=" + o},
      {"unknown cookie", {origin, unknown, up, conn, key}, "HTTP/1.1 401 Unauthorized",
       R"({"code":"UNAUTHORIZED","message":"invalid session cookie"})",
       "websocket upgrade rejected reason=invalid_session origin=" + o},
      {"no upgrade", {origin, cookie, conn, key}, "HTTP/1.1 400 Bad Request",
       R"({"code":"INVALID","message":"missing websocket upgrade headers"})",
       "websocket upgrade rejected reason=invalid_upgrade origin=" + o},
      {"upgrade-insecure", {origin, cookie, up, "Connection: upgrade-insecure", key},
       "HTTP/1.1 400 Bad Request", R"({"code":"INVALID","message":"missing websocket upgrade headers"})",
       "websocket upgrade rejected reason=invalid_upgrade origin=" + o},
      {"no key", {origin, cookie, up, conn}, "HTTP/1.1 400 Bad Request",
       R"({"code":"INVALID","message":"missing Sec-WebSocket-Key"})",
       "websocket upgrade rejected reason=missing_key origin=" + o},
      {"non-ascii key", {origin, cookie, up, conn, "Sec-WebSocket-Key: k\xC3\xA9y"},
       "HTTP/1.1 400 Bad Request", R"({"code":"INVALID","message":"missing Sec-WebSocket-Key"})",
       "websocket upgrade rejected reason=missing_key origin=" + o},
  };
  (void)h.log->take();
  for (const Case& c : cases) {
    const std::string a = testing::exchange(h.port, {upgrade_request(c.headers)}).bytes;
    EXPECT_EQ(testing::status_line(a), c.status) << c.name;
    EXPECT_EQ(testing::body_of(a), c.body) << c.name;
    EXPECT_EQ(h.log->take(), std::vector<std::string>{c.log}) << c.name;
    if (c.status != "HTTP/1.1 403 Forbidden") {
      EXPECT_EQ(testing::header_of(a, "access-control-allow-origin"), o) << c.name;
    }
  }
  // Accepted: these bytes and nothing else, whatever subprotocol is asked
  // for; a query string changes nothing.
  auto headers = good(cookie);
  headers.push_back("Sec-WebSocket-Protocol: chat");
  headers.push_back("Connection: keep-alive, Upgrade");
  const int fd = testing::connect_to(h.port);
  send_all(fd, "GET /api/ws?x=1 HTTP/1.1\r\nHost: x\r\n" + [&] {
    std::string s;
    for (const auto& x : headers) s += x + "\r\n";
    return s;
  }() + "\r\n");
  const testing::Answer answer = testing::read_until_closed(fd, 1s);
  ::close(fd);
  EXPECT_EQ(answer.bytes,
            "HTTP/1.1 101 Switching Protocols\r\nupgrade: websocket\r\nconnection: "
            "Upgrade\r\nsec-websocket-accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
  EXPECT_FALSE(answer.closed);
  // Not diverted: another method or path goes to the router.
  EXPECT_EQ(testing::status_line(
                testing::exchange(h.port, {"POST /api/ws HTTP/1.1\r\nHost: x\r\n" + origin + "\r\n" +
                                           cookie + "\r\nContent-Length: 0\r\n\r\n"})
                    .bytes),
            "HTTP/1.1 404 Not Found");
  EXPECT_EQ(testing::status_line(testing::exchange(h.port, {"GET /api/ws/ HTTP/1.1\r\nHost: x\r\n" +
                                                            origin + "\r\n\r\n"})
                                     .bytes),
            "HTTP/1.1 404 Not Found");
}

TEST_F(Ws, FramesGetTheirAnswerAndKeepOrEndTheConnection) {
  const std::string cookie = pair_device();
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<std::string> frames;
    bool stays_open;
    std::string stderr_line{};
  };
  const std::string big(65'536, 'x');
  const std::string too_big(65'537, 'x');
  const auto error = [](std::string code, std::string message) {
    return R"({"kind":"error","payload":{"code":")" + code + R"(","message":")" + message +
           R"(","sessionId":null}})";
  };
  const std::string pong = R"({"kind":"pong","payload":{}})";
  const std::vector<Case> cases = {
      {"ping frame", client_frame(WsOpcode::Ping, "abc"), {pong}, true},
      {"126-byte ping", client_frame(WsOpcode::Ping, std::string(126, 'p')), {pong}, true},
      {"pong ignored", client_frame(WsOpcode::Pong, "x") + text(R"({"id":"1","kind":"ping"})"),
       {pong}, true},
      {"json ping", text(R"({"id":"1","kind":"ping"})"), {pong}, true},
      {"unknown kind", text(R"({"id":"9","kind":"Ping"})"),
       {R"({"kind":"error","replyTo":"9","payload":{"code":"UNKNOWN_FRAME","message":"unknown websocket frame kind: Ping","sessionId":null}})"},
       true},
      {"binary", client_frame(WsOpcode::Binary, "ab"),
       {error("UNSUPPORTED", "binary websocket frames are not supported")}, true},
      {"bad json", text("{"),
       {error("INVALID", "invalid client frame JSON: EOF while parsing an object at line 1 column 1")},
       true},
      {"65536 bytes", text(big), {error("INVALID", "invalid client frame JSON: expected value at line 1 column 1")}, true},
      {"unmasked", client_frame(WsOpcode::Text, "{}", false),
       {error("WS_PROTOCOL", "websocket protocol error: client frames must be masked")}, false},
      {"fragmented", client_frame(WsOpcode::Text, "{}", true, false),
       {error("WS_PROTOCOL", "websocket protocol error: fragmented frames are not supported")}, false},
      {"opcode 0", client_frame(WsOpcode::Text, "{}", true, true, 0),
       {error("WS_PROTOCOL", "websocket protocol error: unsupported opcode 0")}, false},
      {"opcode 3", client_frame(WsOpcode::Text, "{}", true, true, 3),
       {error("WS_PROTOCOL", "websocket protocol error: unsupported opcode 3")}, false},
      {"65537 bytes", text(too_big), {error("WS_PROTOCOL", "websocket frame payload too large")}, false},
      {"reserved bits", client_frame(WsOpcode::Text, R"({"id":"1","kind":"ping"})", true, true, 0x71),
       {pong}, true},
      {"close", client_frame(WsOpcode::Ping, "") + client_frame(WsOpcode::Close, ""), {pong}, false},
  };
  for (const Case& c : cases) {
    WsClient ws(h.port, good(cookie));
    ASSERT_TRUE(ws.head().starts_with("HTTP/1.1 101 ")) << c.name;
    ws.send(c.bytes);
    for (const auto& expected : c.frames) EXPECT_EQ(ws.next(), expected) << c.name;
    if (c.stays_open) {
      ws.send(text(R"({"id":"after","kind":"ping"})"));
      EXPECT_EQ(ws.next(), pong) << c.name << ": still open";
    } else {
      EXPECT_TRUE(ws.closed_within(10s)) << c.name;
    }
  }
  // A stream cut after two bytes: the error frame is queued for a peer
  // that reads on, and the connection ends without a line.
  for (int i = 0; i < 500 && h.server->active_connections() > 0; ++i) std::this_thread::sleep_for(10ms);
  CaptureStderr err;
  {
    WsClient ws(h.port, good(cookie));
    ws.send(text(R"({"id":"1","kind":"ping"})").substr(0, 2));
    ::shutdown(ws.fd(), SHUT_WR);
    EXPECT_EQ(ws.next(), error("WS_PROTOCOL", "incomplete websocket frame"));
    EXPECT_TRUE(ws.closed_within(10s));
  }
  for (int i = 0; i < 200 && h.server->active_connections() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(err.text(), "");
}

// ------------------------------------------------------------ terminals

TEST_F(Ws, TerminalsOpenAttachTypeResizeDetachAndClose) {
  const std::string cookie = pair_device();
  auto a = open(cookie);
  a->send(text(shell_open("o1")));
  auto attached = a->next_of("terminal.attached");
  ASSERT_TRUE(attached);
  EXPECT_EQ(attached->find("replyTo")->as_string(), "o1");
  const json::Value& p = *attached->find("payload");
  const std::string session(p.find("session")->find("sessionId")->as_string());
  EXPECT_EQ(p.find("session")->find("rows")->as_unsigned(), 24u);
  EXPECT_EQ(p.find("gap")->as_bool(), false);
  // Whatever the shell printed before the reply is its one scrollback
  // element, and output goes on from `nextSeq`.
  std::uint64_t seq = p.find("nextSeq")->as_unsigned();
  EXPECT_EQ(seq, p.find("scrollback")->as_array().empty() ? 0u : 1u);

  a->send(input("i1", session, "echo kavo-$((6*7))\n"));
  EXPECT_NE(read_output(*a, session, &seq, "kavo-42").find("kavo-42"), std::string::npos);
  // The alias, and `bytes` in place of `bytesBase64`.
  a->send(input("i2", session, "echo al-$((1+1))\n", "bytes", "input"));
  EXPECT_NE(read_output(*a, session, &seq, "al-2").find("al-2"), std::string::npos);
  a->send(text(fmt::format(R"({{"id":"r1","kind":"resize","payload":{{"sessionId":"{}","rows":40,"cols":100}}}})", session)));
  a->send(input("i3", session, "stty size\n"));
  EXPECT_NE(read_output(*a, session, &seq, "40 100").find("40 100"), std::string::npos);

  // A second socket attaches: it takes the stream, with the scrollback
  // whole and `seq` on from 1; the first gets no more output.
  auto b = open(cookie);
  b->send(text(fmt::format(R"({{"id":"a1","kind":"attach_terminal","payload":{{"sessionId":"{}","lastSeq":null}}}})", session)));
  auto again = b->next_of("terminal.attached");
  ASSERT_TRUE(again);
  const json::Value& q = *again->find("payload");
  EXPECT_EQ(q.find("gap")->as_bool(), true);
  EXPECT_EQ(q.find("session")->find("rows")->as_unsigned(), 24u);
  EXPECT_EQ(q.find("session")->find("cols")->as_unsigned(), 80u);
  EXPECT_EQ(q.find("nextSeq")->as_unsigned(), 1u);
  ASSERT_EQ(q.find("scrollback")->as_array().size(), 1u);
  const json::Value& kept = q.find("scrollback")->as_array()[0];
  EXPECT_EQ(kept.find("seq")->as_unsigned(), 0u);
  const std::string history = unbase64(kept.find("bytesBase64")->as_string());
  EXPECT_NE(history.find("kavo-42"), std::string::npos);
  // With the sizes it was written at: the shell's own, then from the
  // resize on 40x100.
  ASSERT_NE(q.find("sizes"), nullptr);
  const auto& sizes = q.find("sizes")->as_array();
  ASSERT_EQ(sizes.size(), 2u);
  const auto size_of = [](const json::Value& s) {
    return fmt::format("{} {}x{}", s.find("offset")->as_unsigned(), s.find("rows")->as_unsigned(),
                       s.find("cols")->as_unsigned());
  };
  EXPECT_EQ(size_of(sizes[0]), "0 24x80");
  const std::size_t resized = sizes[1].find("offset")->as_unsigned();
  EXPECT_EQ(size_of(sizes[1]), fmt::format("{} 40x100", resized));
  EXPECT_LT(history.find("al-2"), resized);
  EXPECT_GE(history.find("stty size"), resized);
  std::uint64_t bseq = 1;
  b->send(input("i4", session, "echo second-$((2*3))\n"));
  const std::string seen = read_output(*b, session, &bseq, "second-6");
  EXPECT_NE(seen.find("second-6"), std::string::npos);
  // Each chunk once: the echo of the typed line and its output.
  EXPECT_EQ(seen.find("second-6", seen.find("second-6") + 1), std::string::npos);
  std::string late;
  while (auto frame = a->next_of("terminal.output", 300ms))
    late += unbase64(frame->find("payload")->find("bytesBase64")->as_string());
  EXPECT_EQ(late.find("second"), std::string::npos) << "the first attachment lost the stream";

  // Detach: no more output to b, no answer.
  b->send(text(fmt::format(R"({{"id":"d1","kind":"terminal.detach","payload":{{"sessionId":"{}"}}}})", session)));
  b->send(input("i5", session, "echo gone\n"));
  b->send(text(R"({"id":"p","kind":"ping"})"));
  // Output sent before the detach took effect (the shell's prompt) may
  // still come ahead of the pong; the line typed after it must not.
  std::string before_pong;
  for (;;) {
    auto frame = b->next();
    ASSERT_TRUE(frame);
    if (*frame == R"({"kind":"pong","payload":{}})") break;
    auto tree = json::parse(*frame);
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->find("kind")->as_string(), "terminal.output") << *frame;
    before_pong += unbase64(tree->find("payload")->find("bytesBase64")->as_string());
  }
  EXPECT_EQ(before_pong.find("gone"), std::string::npos);
  EXPECT_FALSE(b->next_of("terminal.output", 300ms));

  // Close: the status frame, without replyTo; a second close is unknown.
  a->send(text(fmt::format(R"({{"id":"c1","kind":"close","payload":{{"sessionId":"{}"}}}})", session)));
  auto status = a->next_of("terminal.status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->find("replyTo"), nullptr);
  EXPECT_EQ(status->find("payload")->find("status")->as_string(), "exited");
  a->send(text(fmt::format(R"({{"id":"c2","kind":"terminal.close","payload":{{"sessionId":"{}"}}}})", session)));
  auto unknown = a->next_of("error");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(json::write_sorted(*unknown->find("payload")),
            fmt::format(R"({{"code":"NOT_FOUND","message":"not found: terminal session {}","sessionId":"{}"}})",
                        session, session));
}

// A child that ends by itself: its socket gets the close's status frame
// once, after the last output, and the child is reaped at once; a close
// afterwards is still answered.
TEST_F(Ws, AChildThatEndsTellsItsSocketOnceAndLeavesNoZombie) {
  const std::string cookie = pair_device();
  auto ws = open(cookie);
  struct Case {
    std::string name;
    std::string args;
    std::string typed;
    std::string exit_code;
  };
  // The shell says "ready" before it reads, so that Ctrl-C meets a child
  // that owns the terminal.
  const std::vector<Case> cases = {
      {"exit 3", R"(["-c","echo ready; read x; exit 3"])", "go\n", "3"},
      {"sleep ended by Ctrl-C", R"(["-c","echo ready; exec sleep 1000"])", "\x03", "1"},
  };
  for (const Case& c : cases) {
    ws->send(text(shell_open("o", R"(,"args":)" + c.args)));
    auto attached = ws->next_of("terminal.attached");
    ASSERT_TRUE(attached) << c.name;
    const json::Value& p = *attached->find("payload");
    const std::string session(p.find("session")->find("sessionId")->as_string());
    const auto id = *backend::dto::parse_session_id(session);
    const std::optional<std::int32_t> pid = h.core.ports->pty->process_id(id);
    ASSERT_TRUE(pid) << c.name;
    std::uint64_t seq = p.find("nextSeq")->as_unsigned();
    std::string shown;
    for (const auto& kept : p.find("scrollback")->as_array())
      shown += unbase64(kept.find("bytesBase64")->as_string());
    if (shown.find("ready") == std::string::npos) shown += read_output(*ws, session, &seq, "ready");
    ASSERT_NE(shown.find("ready"), std::string::npos) << c.name;
    ws->send(input("i", session, c.typed));

    // Output (the echo of what was typed) until the status frame, whole.
    std::optional<std::string> status;
    while (auto frame = ws->next()) {
      auto tree = json::parse(*frame);
      ASSERT_TRUE(tree) << *frame;
      if (tree->find("kind")->as_string() == "terminal.status") {
        status = *frame;
        break;
      }
      ASSERT_EQ(tree->find("kind")->as_string(), "terminal.output") << c.name << ": " << *frame;
      EXPECT_EQ(tree->find("payload")->find("seq")->as_unsigned(), seq++) << c.name;
    }
    ASSERT_TRUE(status) << c.name << ": no status frame";
    EXPECT_EQ(*status, fmt::format(R"({{"kind":"terminal.status","payload":{{"exitCode":{},"sessionId":"{}","status":"exited"}}}})",
                                   c.exit_code, session))
        << c.name;
    // Reaped by then: no zombie left for a close that may never come.
    EXPECT_EQ(h.core.ports->pty->process_id(id), std::nullopt) << c.name;
    std::ifstream stat(fmt::format("/proc/{}/stat", *pid));
    std::string line;
    std::getline(stat, line);
    EXPECT_EQ(line.find(") Z "), std::string::npos) << c.name << ": " << line;

    // Nothing more of it by itself; a close still gets its answer, the
    // same frame, then the terminal is gone.
    ws->send(text(R"({"id":"p","kind":"ping"})"));
    EXPECT_EQ(ws->next(), R"({"kind":"pong","payload":{}})") << c.name;
    ws->send(text(fmt::format(R"({{"id":"c","kind":"terminal.close","payload":{{"sessionId":"{}"}}}})", session)));
    EXPECT_EQ(ws->next(), *status) << c.name;
  }
}

// A close answers at once whatever the terminal runs: a shell, or a
// program the shell's `exec` left in its place.
TEST_F(Ws, CloseAnswersAtOnceWhateverTheTerminalRuns) {
  const std::string cookie = pair_device();
  auto ws = open(cookie);
  struct Case {
    std::string name;
    std::string extra;
  };
  const std::vector<Case> cases = {
      {"interactive shell", ""},
      {"exec cat", R"(,"args":["-c","echo ready; exec cat"])"},
      {"exec cat after a flood", R"(,"args":["-c","head -c 2000000 /dev/zero | tr '\\0' a; echo ready; exec cat"])"},
  };
  for (const Case& c : cases) {
    ws->send(text(shell_open("o", c.extra)));
    auto attached = ws->next_of("terminal.attached");
    ASSERT_TRUE(attached) << c.name;
    const json::Value& p = *attached->find("payload");
    const std::string session(p.find("session")->find("sessionId")->as_string());
    std::uint64_t seq = p.find("nextSeq")->as_unsigned();
    if (!c.extra.empty()) {
      std::string shown;
      for (const auto& kept : p.find("scrollback")->as_array())
        shown += unbase64(kept.find("bytesBase64")->as_string());
      if (shown.find("ready") == std::string::npos) shown += read_output(*ws, session, &seq, "ready", 30s);
      ASSERT_NE(shown.find("ready"), std::string::npos) << c.name;
    }
    ws->send(text(fmt::format(R"({{"id":"c","kind":"terminal.close","payload":{{"sessionId":"{}"}}}})", session)));
    auto status = ws->next_of("terminal.status");
    ASSERT_TRUE(status) << c.name << ": no answer to the close";
    EXPECT_EQ(status->find("payload")->find("sessionId")->as_string(), session) << c.name;
  }
}

TEST_F(Ws, TerminalRefusalsAnswerTheirErrorFrame) {
  const std::string cookie = pair_device();
  auto ws = open(cookie);
  const std::string unknown = "99999999-9999-4999-8999-999999999999";
  struct Case {
    std::string frame;
    std::string payload;
  };
  const std::vector<Case> cases = {
      {R"({"id":"1","kind":"terminal.open","payload":{"cwd":"/","rows":0,"cols":80}})",
       R"({"code":"INVALID","message":"invalid input: pty size must have rows>0 and cols>0, got rows=0 cols=80","sessionId":null})"},
      {R"({"id":"1","kind":"terminal.open","payload":{"cwd":"/","rows":24}})",
       R"({"code":"INVALID","message":"invalid command args: missing field `cols`","sessionId":null})"},
      {R"({"id":"1","kind":"terminal.open","payload":{"request":null,"cwd":"/","rows":24,"cols":80}})",
       R"({"code":"INVALID","message":"invalid command args: invalid type: null, expected struct OpenTerminalRequestDto","sessionId":null})"},
      {R"({"id":"1","kind":"terminal.input"})",
       R"({"code":"INVALID","message":"payload requires sessionId","sessionId":null})"},
      {R"({"id":"1","kind":"terminal.input","payload":{"sessionId":"nope","bytesBase64":"aGk="}})",
       R"({"code":"INVALID","message":"invalid session id: nope","sessionId":"nope"})"},
      {R"({"id":"1","kind":"terminal.input","payload":{"sessionId":")" + unknown + R"(","bytesBase64":5}})",
       R"({"code":"INVALID","message":"payload requires bytesBase64","sessionId":")" + unknown + R"("})"},
      {R"({"id":"1","kind":"terminal.input","payload":{"sessionId":")" + unknown + R"(","bytesBase64":"a"}})",
       ""},
      {R"({"id":"1","kind":"terminal.input","payload":{"sessionId":5}})",
       R"({"code":"INVALID","message":"payload requires sessionId","sessionId":null})"},
      {R"({"id":"1","kind":"terminal.resize","payload":{"sessionId":")" + unknown + R"(","rows":40}})",
       R"({"code":"INVALID","message":"resize requires cols","sessionId":")" + unknown + R"("})"},
      {R"({"id":"1","kind":"terminal.resize","payload":{"sessionId":")" + unknown + R"(","rows":0,"cols":1}})",
       R"({"code":"INVALID","message":"invalid input: pty size must have rows>0 and cols>0, got rows=0 cols=1","sessionId":")" + unknown + R"("})"},
      {R"({"id":"1","kind":"terminal.attach","payload":{"sessionId":")" + unknown + R"("}})",
       R"({"code":"PROCESS","message":"process error: pty handle not found","sessionId":")" + unknown + R"("})"},
      {R"({"id":"1","kind":"terminal.input","payload":{"sessionId":")" + unknown + R"(","bytesBase64":"aGk="}})",
       R"({"code":"NOT_FOUND","message":"not found: terminal session )" + unknown + R"(","sessionId":")" + unknown + R"("})"},
  };
  for (const Case& c : cases) {
    ws->send(text(c.frame));
    auto answer = ws->next_of("error");
    ASSERT_TRUE(answer) << c.frame;
    EXPECT_EQ(answer->find("replyTo")->as_string(), "1");
    if (!c.payload.empty()) {
      EXPECT_EQ(json::write_sorted(*answer->find("payload")), c.payload) << c.frame;
    }
  }
  // A detach of a terminal never attached answers nothing.
  ws->send(text(R"({"id":"1","kind":"detach","payload":{"sessionId":")" + unknown + R"("}})"));
  ws->send(text(R"({"id":"2","kind":"ping"})"));
  EXPECT_EQ(ws->next(), R"({"kind":"pong","payload":{}})");
}

TEST_F(Ws, AClosedSocketLeavesItsTerminalRunning) {
  const std::string cookie = pair_device();
  std::string session;
  {
    auto ws = open(cookie);
    ws->send(text(shell_open("o", R"(,"args":[])")));
    auto attached = ws->next_of("terminal.attached");
    ASSERT_TRUE(attached);
    session = attached->find("payload")->find("session")->find("sessionId")->as_string();
    std::uint64_t seq = attached->find("payload")->find("nextSeq")->as_unsigned();
    ws->send(input("i", session, "echo before-$((3+4))\n"));
    EXPECT_NE(read_output(*ws, session, &seq, "before-7").find("before-7"), std::string::npos);
  }
  auto later = open(cookie);
  later->send(text(R"({"id":"a","kind":"terminal.attach","payload":{"sessionId":")" + session + R"("}})"));
  auto attached = later->next_of("terminal.attached");
  ASSERT_TRUE(attached);
  const auto scrollback = attached->find("payload")->find("scrollback")->as_array();
  ASSERT_FALSE(scrollback.empty());
  const json::Value& kept = scrollback[0];
  EXPECT_NE(unbase64(kept.find("bytesBase64")->as_string()).find("before-7"), std::string::npos);
  std::uint64_t seq = 1;
  later->send(input("i", session, "echo after-$((4+4))\n"));
  EXPECT_NE(read_output(*later, session, &seq, "after-8").find("after-8"), std::string::npos);
}

// A client back from a dropped socket says how far it had the output: it is
// sent only what followed, once; one whose place the scrollback no longer
// holds gets all of it with `gap`, to draw the terminal anew.
TEST_F(Ws, AReattachFromWhereTheClientWasSendsOnlyWhatFollowed) {
  const std::string cookie = pair_device();
  std::string session;
  std::uint64_t had = 0;
  {
    auto ws = open(cookie);
    ws->send(text(shell_open("o", R"(,"args":[])")));
    auto attached = ws->next_of("terminal.attached");
    ASSERT_TRUE(attached);
    const json::Value& p = *attached->find("payload");
    session = p.find("session")->find("sessionId")->as_string();
    std::uint64_t seq = p.find("nextSeq")->as_unsigned();
    ws->send(input("i", session, "echo before-$((3+4))\n"));
    had = p.find("offset")->as_unsigned() + read_output(*ws, session, &seq, "before-7").size();
  }
  // Typed while no one is attached; seen in the scrollback once echoed.
  auto typist = open(cookie);
  typist->send(input("i", session, "echo during-$((5+5))\n"));
  const auto attach = [&](WsClient& ws, std::string_view extra) {
    ws.send(text(fmt::format(R"({{"id":"a","kind":"terminal.attach","payload":{{"sessionId":"{}"{}}}}})",
                             session, extra)));
    auto reply = ws.next_of("terminal.attached");
    EXPECT_TRUE(reply);
    return reply ? *reply->find("payload") : json::Value();
  };
  const auto history = [](const json::Value& p) {
    const auto& kept = p.find("scrollback")->as_array();
    return kept.empty() ? std::string() : unbase64(kept[0].find("bytesBase64")->as_string());
  };
  for (;;) {
    const json::Value p = attach(*typist, "");
    ASSERT_FALSE(p.is_null());
    if (history(p).find("during-10\r\n") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }

  auto back = open(cookie);
  const json::Value resumed = attach(*back, fmt::format(R"(,"lastSeq":2,"offset":{})", had));
  EXPECT_FALSE(resumed.find("gap")->as_bool());
  const std::string missed = history(resumed);
  EXPECT_NE(missed.find("during-10"), std::string::npos) << missed;
  EXPECT_EQ(missed.find("before-7"), std::string::npos) << missed;
  EXPECT_EQ(resumed.find("offset")->as_unsigned(), had + missed.size());

  // Past what the scrollback keeps, the place is lost.
  typist->send(input("i", session, "seq 1 40000; echo done-$((6+6))\n"));
  for (;;) {
    const json::Value p = attach(*typist, "");
    ASSERT_FALSE(p.is_null());
    if (history(p).find("done-12\r\n") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  auto late = open(cookie);
  const json::Value lost = attach(*late, fmt::format(R"(,"lastSeq":2,"offset":{})", had));
  EXPECT_TRUE(lost.find("gap")->as_bool());
  EXPECT_EQ(history(lost).size(), infrastructure::kScrollbackBytes);
}

// The kinds and aliases not met above, each frame compared whole: the open
// alias with its fields under `request`, and attaches that take their
// size from the payload or its defaults, `gap` where a re-attach's place
// in the output is not one the scrollback holds.
TEST_F(Ws, AliasesAndAttachDefaultsAnswerWholeFrames) {
  const std::string cookie = pair_device();
  auto ws = open(cookie);
  // `cat` prints nothing until typed to: every scrollback below is empty.
  ws->send(text(R"({"id":"o","kind":"open_terminal","payload":{"request":{"cwd":"/","rows":30,"cols":90,"command":"/bin/cat"}}})"));
  auto opened = ws->next();
  ASSERT_TRUE(opened);
  const std::string session(
      json::parse(*opened)->find("payload")->find("session")->find("sessionId")->as_string());
  const auto attached = [&](std::string_view reply_to, int rows, int cols, bool gap) {
    return fmt::format(
        R"({{"kind":"terminal.attached","replyTo":"{}","payload":{{"assignedConversationId":null,"gap":{},"nextSeq":0,"offset":0,"scrollback":[],"session":{{"cols":{},"rows":{},"sessionId":"{}"}},"status":"running"}}}})",
        reply_to, gap, cols, rows, session);
  };
  EXPECT_EQ(*opened, attached("o", 30, 90, false));
  struct Case {
    std::string frame;
    std::string answer;
  };
  const std::vector<Case> cases{
      {R"({"id":"a1","kind":"terminal.attach","payload":{"sessionId":")" + session + R"("}})",
       attached("a1", 24, 80, false)},
      {R"({"id":"a2","kind":"attach_terminal","payload":{"sessionId":")" + session +
           R"(","rows":70000,"cols":100,"lastSeq":5}})",
       attached("a2", 24, 100, true)},
      {R"({"id":"a3","kind":"terminal.attach","payload":{"sessionId":")" + session +
           R"(","rows":40,"cols":120,"lastSeq":null}})",
       attached("a3", 40, 120, true)},
      {R"({"id":"a4","kind":"terminal.attach","payload":{"sessionId":")" + session +
           R"(","lastSeq":3,"offset":0}})",
       attached("a4", 24, 80, false)},
      {R"({"id":"a5","kind":"terminal.attach","payload":{"sessionId":")" + session +
           R"(","lastSeq":3,"offset":5}})",
       attached("a5", 24, 80, true)},
      {R"({"id":"a6","kind":"terminal.attach","payload":{"sessionId":")" + session +
           R"(","offset":-1}})",
       attached("a6", 24, 80, true)},
  };
  for (const Case& c : cases) {
    ws->send(text(c.frame));
    EXPECT_EQ(ws->next(), c.answer) << c.frame;
  }
  // The attachment's first chunk is `seq` 0; a resize answers nothing.
  ws->send(text(R"({"id":"r","kind":"terminal.resize","payload":{"sessionId":")" + session +
                R"(","rows":40,"cols":120}})"));
  ws->send(input("i", session, "hi\n"));
  std::uint64_t seq = 0;
  EXPECT_NE(read_output(*ws, session, &seq, "hi\r\nhi\r\n").find("hi\r\nhi\r\n"), std::string::npos);
  (void)h.core.terminals->close_terminal->execute(*backend::dto::parse_session_id(session));
}

// A desktop cell, as the window's commands attach one (the shared pump over
// a bridge of byte text), and a browser on one terminal: each attachment
// takes the stream from the other, which gets it back by attaching again,
// and each sees every chunk of its own attachment once.
class CellSink final : public backend::stream::OutputSink<std::string> {
 public:
  backend::stream::SendOutcome send(std::string item) override {
    std::lock_guard lock(mu_);
    bytes_ += item;
    changed_.notify_all();
    return backend::stream::SendOutcome::make_delivered();
  }
  std::string bytes() {
    std::lock_guard lock(mu_);
    return bytes_;
  }
  bool wait_for(std::string_view text) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return bytes_.find(text) != std::string::npos; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::string bytes_;
};

std::size_t occurrences(std::string_view hay, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// The cell's subscription is the terminal's paced one, the browser's an
// unpaced one beside it: each follows the terminal, and a new attachment
// of either takes over only from its own kind.
TEST_F(Ws, ADesktopCellAndABrowserFollowOneTerminalSideBySide) {
  using CellBridge = backend::stream::OutputBridge<domain::SessionId, std::string>;
  auto cells = std::make_shared<CellBridge>();
  backend::stream::OutputPumps<std::string> pumps(h.core.ports->pty);
  auto opened = h.core.terminals->open_terminal->execute({"/", {}, "/bin/sh", 24, 80});
  ASSERT_TRUE(opened);
  const domain::SessionId id = opened->id;
  const std::string session = fmt::format("{}", id);
  // The cell's scrollback and live chunks, taken in one step.
  const auto attach_cell = [&] {
    auto sink = std::make_shared<CellSink>();
    auto attachment = h.core.ports->pty->attach_output(id);
    EXPECT_TRUE(attachment);
    if (!attachment) return sink;
    (void)sink->send(std::string(attachment->scrollback.begin(), attachment->scrollback.end()));
    const std::uint64_t generation = cells->register_(id, sink);
    EXPECT_TRUE(pumps.start(id, generation, std::move(attachment->output), cells));
    return sink;
  };
  const auto type = [&](std::string_view line) {
    ASSERT_TRUE(h.core.terminals->write_to_terminal->execute(
        {std::vector<std::uint8_t>(line.begin(), line.end()), id}));
  };

  auto cell = attach_cell();
  type("echo one-$((1+1))\n");
  ASSERT_TRUE(cell->wait_for("one-2"));

  // The browser attaches, with the cell's output in its scrollback.
  const std::string cookie = pair_device();
  auto ws = open(cookie);
  ws->send(text(R"({"id":"a","kind":"terminal.attach","payload":{"sessionId":")" + session + R"("}})"));
  auto attached = ws->next_of("terminal.attached");
  ASSERT_TRUE(attached);
  const json::Value& p = *attached->find("payload");
  ASSERT_EQ(p.find("scrollback")->as_array().size(), 1u);
  EXPECT_EQ(occurrences(unbase64(p.find("scrollback")->as_array()[0].find("bytesBase64")->as_string()), "one-2"), 1u);
  std::uint64_t seq = p.find("nextSeq")->as_unsigned();
  EXPECT_EQ(seq, 1u);
  ws->send(input("i", session, "echo two-$((2+2))\n"));
  const std::string browser = read_output(*ws, session, &seq, "two-4");
  EXPECT_EQ(occurrences(browser, "two-4"), 1u) << browser;
  EXPECT_EQ(occurrences(browser, "one-2"), 0u) << browser;
  ASSERT_TRUE(cell->wait_for("two-4"));
  EXPECT_EQ(occurrences(cell->bytes(), "two-4"), 1u) << cell->bytes();

  // The cell attaches again: the output so far is in its scrollback, and
  // the new cell and the browser see what follows, the old cell nothing.
  auto again = attach_cell();
  EXPECT_EQ(occurrences(again->bytes(), "two-4"), 1u);
  type("echo three-$((3+3))\n");
  ASSERT_TRUE(again->wait_for("three-6"));
  EXPECT_EQ(occurrences(read_output(*ws, session, &seq, "three-6"), "three-6"), 1u);
  EXPECT_EQ(occurrences(again->bytes(), "three-6"), 1u) << again->bytes();
  EXPECT_EQ(cell->bytes().find("three"), std::string::npos) << cell->bytes();
  // Only the latest attachment of each kind keeps its pump.
  auto& served = h.server->state()->pumps();
  for (int i = 0; i < 500 && pumps.running() > 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pumps.running(), 1u);
  EXPECT_EQ(served.running(), 1u);
  (void)h.core.terminals->close_terminal->execute(id);
  pumps.stop();
}

// Counts what a cell is handed, keeping only the last bytes.
class CountingCell final : public backend::stream::OutputSink<std::string> {
 public:
  backend::stream::SendOutcome send(std::string item) override {
    std::lock_guard lock(mu_);
    count_ += item.size();
    tail_ += item;
    if (tail_.size() > 64) tail_.erase(0, tail_.size() - 64);
    return backend::stream::SendOutcome::make_delivered();
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return count_;
  }
  // True once `more` bytes past `from` have come (within a minute).
  bool grows(std::size_t from, std::size_t more) {
    for (int i = 0; i < 6000 && count() < from + more; ++i) std::this_thread::sleep_for(10ms);
    return count() >= from + more;
  }

 private:
  std::mutex mu_;
  std::size_t count_ = 0;
  std::string tail_;
};

// A browser that reads nothing costs the terminal nothing: the cell follows
// the program at its own pace, the browser's queue fills, and the browser
// loses that terminal's stream, told by an error frame after the output it
// was sent.
TEST_F(Ws, ABrowserThatReadsNothingLosesItsStreamWhileTheCellGoesOn) {
  using CellBridge = backend::stream::OutputBridge<domain::SessionId, std::string>;
  auto cells = std::make_shared<CellBridge>();
  backend::stream::OutputPumps<std::string> pumps(h.core.ports->pty);
  auto opened =
      h.core.terminals->open_terminal->execute({"/", {"1", "1000000000"}, "/usr/bin/seq", 24, 80});
  ASSERT_TRUE(opened);
  const domain::SessionId id = opened->id;
  const std::string session = fmt::format("{}", id);
  auto cell = std::make_shared<CountingCell>();
  auto attachment = h.core.ports->pty->attach_output(id);
  ASSERT_TRUE(attachment);
  ASSERT_TRUE(pumps.start(id, cells->register_(id, cell), std::move(attachment->output), cells));

  auto ws = open(pair_device());
  ws->send(text(R"({"id":"a","kind":"terminal.attach","payload":{"sessionId":")" + session + R"("}})"));
  auto attached = ws->next_of("terminal.attached");
  ASSERT_TRUE(attached);
  std::uint64_t seq = attached->find("payload")->find("nextSeq")->as_unsigned();
  // Reading nothing from here on. More than the browser's whole way (its
  // terminal subscription, 512 frames of at most 64 KiB, both sockets'
  // buffers) can hold reaches the cell meanwhile.
  const std::size_t before = cell->count();
  ASSERT_TRUE(cell->grows(before, std::size_t{64} << 20)) << cell->count();

  // Then the browser reads: output in order, then the loss, then nothing.
  std::size_t frames = 0;
  for (;;) {
    auto frame = ws->next(10s);
    ASSERT_TRUE(frame) << frames << " output frames, then nothing";
    auto tree = json::parse(*frame);
    ASSERT_TRUE(tree);
    const std::string kind(tree->find("kind")->as_string());
    if (kind == "terminal.output") {
      ASSERT_EQ(tree->find("payload")->find("seq")->as_unsigned(), seq++);
      ++frames;
      continue;
    }
    EXPECT_EQ(*frame, R"({"kind":"error","payload":{"code":"WS_CLOSED","message":"websocket output closed","sessionId":")" +
                          session + R"("}})");
    break;
  }
  EXPECT_GT(frames, 0u);
  EXPECT_FALSE(ws->next_of("terminal.output", 300ms));
  // The cell still follows, and the socket still answers.
  EXPECT_TRUE(cell->grows(cell->count(), std::size_t{1} << 20));
  ws->send(text(R"({"id":"p","kind":"ping"})"));
  EXPECT_TRUE(ws->next_of("pong"));
  (void)h.core.terminals->close_terminal->execute(id);
  pumps.stop();
}

TEST_F(Ws, EveryEventButTerminalOutputReachesEverySocket) {
  const std::string cookie = pair_device();
  auto a = open(cookie);
  auto b = open(cookie);
  // Both relays run once a ping came back.
  for (auto* ws : {a.get(), b.get()}) {
    ws->send(text(R"({"id":"p","kind":"ping"})"));
    ASSERT_TRUE(ws->next_of("pong"));
  }
  const std::string other = "99999999-9999-4999-8999-999999999999";
  h.bus->publish({domain::DomainEvent::PtyOutput{}});
  h.bus->publish({domain::DomainEvent::DeviceRevoked{
      domain::DeviceId::from_uuid(*Uuid::parse(other))}});
  for (auto* ws : {a.get(), b.get()})
    EXPECT_EQ(ws->next(), R"({"kind":"event.domain","payload":{"deviceId":")" + other +
                              R"(","type":"deviceRevoked"}})");
}

TEST_F(Ws, RevocationClosesIdleBusyAndBlockedSocketsAtOnce) {
  const std::string cookie = pair_device();
  const auto device = h.core.ports->device_session_store->load_devices()->at(0).device_id;
  auto idle = open(cookie);
  // Busy: input to a child that reads nothing, more than its terminal
  // takes.
  auto busy = open(cookie);
  busy->send(text(R"({"id":"o","kind":"terminal.open","payload":{"cwd":"/","rows":24,"cols":80,"command":"/bin/sleep","args":["600"]}})"));
  auto attached = busy->next_of("terminal.attached");
  ASSERT_TRUE(attached);
  const std::string sleeper(
      attached->find("payload")->find("session")->find("sessionId")->as_string());
  const std::string lots(40'000, 'y');
  for (int i = 0; i < 4; ++i) busy->send(input("w", sleeper, lots));
  // Blocked: a client that reads nothing while large replies (an unknown
  // kind is echoed in its error) fill its queue; its sender stops when
  // the server stops reading.
  auto blocked = open(cookie);
  timeval limit{10, 0};
  ::setsockopt(blocked->fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  std::thread sender([&] {
    const std::string frame = text(R"({"id":"k","kind":")" + std::string(60'000, 'k') + R"("})");
    for (int i = 0; i < 1000; ++i) {
      if (::send(blocked->fd(), frame.data(), frame.size(), MSG_NOSIGNAL) <= 0) return;
    }
  });
  std::this_thread::sleep_for(1500ms);

  ASSERT_TRUE(h.core.remote->revoke_device->execute(device));
  // At once: well before any deadline of the server's own.
  for (auto* ws : {idle.get(), busy.get(), blocked.get()}) EXPECT_TRUE(ws->closed_within(5s));
  // A new upgrade is refused.
  WsClient again(h.port, good(cookie));
  EXPECT_EQ(testing::status_line(again.head()), "HTTP/1.1 401 Unauthorized");
  sender.join();
  (void)h.core.terminals->close_terminal->execute(*backend::dto::parse_session_id(sleeper));
}

// Logout and revoke-all end the device's sockets as a revocation does.
TEST_F(Ws, LogoutAndRevokeAllCloseSockets) {
  for (const std::string path : {"/api/logout", "/api/devices/revoke-all"}) {
    const std::string cookie = pair_device();
    auto ws = open(cookie);
    const std::string a =
        testing::exchange(h.port, {"POST " + path + " HTTP/1.1\r\nHost: x\r\n" + origin + "\r\n" +
                                   cookie + "\r\nContent-Length: 0\r\n\r\n"})
            .bytes;
    EXPECT_EQ(testing::status_line(a), "HTTP/1.1 200 OK") << path;
    EXPECT_TRUE(ws->closed_within(5s)) << path;
    WsClient again(h.port, good(cookie));
    EXPECT_EQ(testing::status_line(again.head()), "HTTP/1.1 401 Unauthorized") << path;
  }
}

TEST(WsStop, TheEmbeddedStopClosesEverySocket) {
  Harness h;
  const std::string cookie = testing::pair_device(h, "d");
  WsClient ws(h.port, testing::ws_headers(h, cookie));
  ASSERT_TRUE(ws.head().starts_with("HTTP/1.1 101 "));
  ASSERT_TRUE(h.server->stop());
  EXPECT_TRUE(ws.closed_within(5s));
}

// A client that stops reading loses its terminal's stream, then its
// connection once a write made no progress for the deadline; another
// client's terminal streams on.
TEST(WsSlow, AClientThatStopsReadingLosesItsStreamOnly) {
  CaptureStderr err;
  Harness h(false);
  ServerOptions options;
  options.ws_write_deadline = 1500ms;
  h.start(options);
  const std::string cookie = testing::pair_device(h, "d");
  const std::vector<std::string> headers = testing::ws_headers(h, cookie);
  WsClient stalled(h.port, headers);
  WsClient reading(h.port, headers);
  stalled.send(text(R"({"id":"y","kind":"terminal.open","payload":{"cwd":"/","rows":24,"cols":80,"command":"/usr/bin/yes","args":["kavo"]}})"));
  auto flooding = stalled.next_of("terminal.attached");
  ASSERT_TRUE(flooding);
  const std::string yes(flooding->find("payload")->find("session")->find("sessionId")->as_string());
  reading.send(text(R"({"id":"o","kind":"terminal.open","payload":{"cwd":"/","rows":24,"cols":80,"command":"/bin/sh"}})"));
  auto attached = reading.next_of("terminal.attached");
  ASSERT_TRUE(attached);
  const std::string sh(attached->find("payload")->find("session")->find("sessionId")->as_string());
  std::uint64_t seq = attached->find("payload")->find("nextSeq")->as_unsigned();
  // `stalled` reads nothing from here on, until its connection has ended.
  const std::string line =
      "kavo --serve: connection error: failed to write websocket frame: no progress for 1500 ms\n";
  for (int i = 0; i < 2000 && err.text().find(line) == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_NE(err.text().find(line), std::string::npos) << err.text();
  EXPECT_TRUE(stalled.closed_within(10s));
  reading.send(input("i", sh, "echo alive-$((5*5))\n"));
  EXPECT_NE(read_output(reading, sh, &seq, "alive-25").find("alive-25"), std::string::npos);
  (void)h.core.terminals->close_terminal->execute(*backend::dto::parse_session_id(yes));
  (void)h.core.terminals->close_terminal->execute(*backend::dto::parse_session_id(sh));
  (void)h.server->stop();
}

// Launches over the fake agent CLI in a whole backend core, as the desktop's
// own launch does.
TEST(WsLaunch, AgentsLaunchIntoATerminalOnceEach) {
  infrastructure::testing::TempDir dir;
  const std::string folder = dir.path();
  backend::core::CoreSettings settings;
  settings.env.home = folder + "/home";
  settings.env.xdg_runtime_dir = folder + "/run";
  settings.env.tmpdir = folder + "/tmp";
  settings.mcp_endpoint = [](domain::ProjectId) { return std::optional<std::string>(); };
  std::filesystem::create_directories(folder + "/run");
  std::filesystem::create_directories(folder + "/proj");
  std::shared_ptr<backend::core::BackendCore> core =
      backend::core::BackendCore::build(folder + "/data", std::move(settings));
  const auto project = *domain::Project::create(
      domain::ProjectId::from_uuid(*Uuid::parse("11111111-1111-4111-8111-111111111111")), "proj",
      *domain::ProjectPath::create(folder + "/proj"), domain::RemoteLocal{}, 1700000000000);
  ASSERT_TRUE(core->ports->project_store->save_project(project));
  domain::AgentProfile profile;
  profile.id = domain::ProfileId::from_uuid(*Uuid::parse("22222222-2222-4222-8222-222222222222"));
  profile.name = "fake";
  profile.command = (std::filesystem::path(KAVO_TESTDATA_DIR) / "../../desktop/testdata/e2e_agent_cli.js")
                        .lexically_normal()
                        .string();
  profile.context_injection.value = domain::ContextInjection::ConventionFile{"AGENTS.md"};
  profile.cwd_template = "{agentRunDir}";
  ASSERT_TRUE(core->ports->profile_store->save(profile));
  auto agent = core->agents->create_agent_from_scratch->execute({project, "Dev", std::nullopt, profile.id});
  ASSERT_TRUE(agent);
  const std::string agent_id = fmt::format("{}", agent->id);
  {
    Harness h(false);
    h.core = ServerCore::from(core);
    h.start();
    const std::string cookie = testing::pair_device(h, "d");
    WsClient ws(h.port, testing::ws_headers(h, cookie));
    ASSERT_TRUE(ws.head().starts_with("HTTP/1.1 101 "));
    // The fields at the top of the payload, with the alias.
    ws.send(text(fmt::format(
        R"({{"id":"l1","kind":"launch_agent","payload":{{"projectId":"{}","agentId":"{}","rows":24,"cols":80,"nodeId":"bbbbbbbb-0000-4000-8000-000000000001","conversationId":"not-a-uuid"}}}})",
        "11111111-1111-4111-8111-111111111111", agent_id)));
    std::optional<json::Value> attached;
    while (auto frame = ws.next(30s)) {
      auto tree = json::parse(*frame);
      ASSERT_TRUE(tree);
      if (tree->find("kind")->as_string() == "error") FAIL() << *frame;
      if (tree->find("kind")->as_string() == "terminal.attached") {
        attached = std::move(*tree);
        break;
      }
    }
    ASSERT_TRUE(attached);
    EXPECT_EQ(attached->find("replyTo")->as_string(), "l1");
    const json::Value& p = *attached->find("payload");
    const std::string session(p.find("session")->find("sessionId")->as_string());
    std::string banner;
    for (const auto& kept : p.find("scrollback")->as_array())
      banner += unbase64(kept.find("bytesBase64")->as_string());
    std::uint64_t seq = p.find("nextSeq")->as_unsigned();
    EXPECT_EQ(seq, banner.empty() ? 0u : 1u);
    // The banner whole, in the reply or the output.
    if (banner.find("fake-agent: ready") == std::string::npos)
      banner += read_output(ws, session, &seq, "fake-agent: ready", 30s);
    EXPECT_NE(banner.find("fake-agent: ready\r"), std::string::npos) << banner;
    // Under `request`, in another cell: the agent already runs.
    ws.send(text(fmt::format(
        R"({{"id":"l2","kind":"agent.launch","payload":{{"request":{{"projectId":"{}","agentId":"{}","rows":24,"cols":80,"nodeId":"bbbbbbbb-0000-4000-8000-000000000002"}}}}}})",
        "11111111-1111-4111-8111-111111111111", agent_id)));
    auto refused = ws.next_of("error", 30s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->find("replyTo")->as_string(), "l2");
    EXPECT_EQ(refused->find("payload")->find("code")->as_string(), "AGENT_ALREADY_RUNNING");
    // Without rows: the reader's missing field.
    ws.send(text(fmt::format(
        R"({{"id":"l3","kind":"agent.launch","payload":{{"projectId":"{}","agentId":"{}","cols":80}}}})",
        "11111111-1111-4111-8111-111111111111", agent_id)));
    auto missing = ws.next_of("error", 30s);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->find("payload")->find("message")->as_string(),
              "invalid command args: missing field `rows`");
    (void)h.server->stop();
  }
  core->shutdown();
}

}  // namespace
}  // namespace ws_test
}  // namespace kavo::web_server
