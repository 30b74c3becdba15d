#include "web-server/server.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "application/device.hpp"
#include "domain/ports/device_session_store.hpp"
#include "web-server/testing/harness.hpp"

namespace kavo::web_server {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::body_of;
using testing::CaptureStderr;
using testing::exchange;
using testing::header_of;
using testing::Harness;
using testing::status_line;

std::string request(const std::string& method, const std::string& target,
                    const std::vector<std::string>& headers = {}, const std::string& body = "") {
  std::string out = method + " " + target + " HTTP/1.1\r\nHost: x\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  if (!body.empty() || method == "POST") out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

struct Server : ::testing::Test {
  Harness h;
  std::string origin = "Origin: " + h.origin();

  std::string send(const std::string& bytes) { return exchange(h.port, {bytes}).bytes; }
  // Pairs a device through the API and answers its cookie header.
  std::string pair_device(const std::string& name = "phone") {
    const std::string code = h.server->state()->generate_pairing_code().code;
    const std::string a = send(request("POST", "/api/pair", {origin},
                                       "{\"code\":\"" + code + "\",\"name\":\"" + name + "\"}"));
    const std::string set = header_of(a, "set-cookie");
    return "Cookie: " + set.substr(0, set.find(';'));
  }
};

// Every route and check, answered whole: status line, then body.
TEST_F(Server, RoutesAndChecks) {
  const std::string cookie = pair_device();
  const std::string unknown = "Cookie: kavo_session=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  const std::string other_port = "Origin: http://127.0.0.1:1";
  struct Case {
    std::string bytes;
    std::string status;
    std::string body{};  // empty: not compared
    bool cors = false;
  };
  const std::string forbidden_origin = "{\"code\":\"FORBIDDEN\",\"message\":\"origin not allowed\"}";
  const std::string missing_origin = "{\"code\":\"FORBIDDEN\",\"message\":\"missing Origin header\"}";
  const std::string no_route = "{\"code\":\"NOT_FOUND\",\"message\":\"route not found\"}";
  const std::string not_allowed = "{\"code\":\"METHOD_NOT_ALLOWED\",\"message\":\"method not allowed\"}";
  const Case cases[] = {
      {request("GET", "/"), "HTTP/1.1 200 OK", "<!doctype html><p>kavo</p>"},
      {request("GET", "/index.html?token=x"), "HTTP/1.1 400 Bad Request",
       "{\"code\":\"INVALID\",\"message\":\"secrets in URL query strings are forbidden\"}"},
      {request("POST", "/api/invoke?Session=1", {origin, cookie}, "{}"), "HTTP/1.1 400 Bad Request"},
      {request("GET", "/assets/app.js"), "HTTP/1.1 200 OK", "console.log(1)"},
      {request("GET", "/projects/7"), "HTTP/1.1 200 OK", "<!doctype html><p>kavo</p>"},
      {request("GET", "/../.env"), "HTTP/1.1 404 Not Found", no_route},
      {request("GET", "/%2e%2e/.env"), "HTTP/1.1 404 Not Found", no_route},
      // Not a request target at all: closed unanswered.
      {request("GET", "/a\\b"), "", ""},
      {request("GET", "/.env"), "HTTP/1.1 404 Not Found", no_route},
      {request("PUT", "/index.html"), "HTTP/1.1 405 Method Not Allowed", not_allowed},
      {request("GET", "/api/devices", {cookie}), "HTTP/1.1 403 Forbidden", missing_origin},
      {request("GET", "/api/devices", {cookie, "Sec-Fetch-Site: same-origin"}), "HTTP/1.1 200 OK"},
      {request("GET", "/api/devices", {cookie, origin}), "HTTP/1.1 200 OK", "", true},
      {request("GET", "/api/devices", {cookie, other_port}), "HTTP/1.1 403 Forbidden", forbidden_origin},
      {request("GET", "/api/devices", {origin}), "HTTP/1.1 401 Unauthorized",
       "{\"code\":\"UNAUTHORIZED\",\"message\":\"missing session cookie\"}", true},
      {request("GET", "/api/devices", {origin, unknown}), "HTTP/1.1 401 Unauthorized",
       "{\"code\":\"UNAUTHORIZED\",\"message\":\"invalid session cookie\"}", true},
      {request("HEAD", "/api/devices", {origin, cookie}), "HTTP/1.1 405 Method Not Allowed", "", true},
      {request("OPTIONS", "/api/nothing", {origin}), "HTTP/1.1 204 No Content", "", true},
      {request("OPTIONS", "/api/invoke", {other_port}), "HTTP/1.1 403 Forbidden", forbidden_origin},
      {request("POST", "/api/invoke", {cookie, "Sec-Fetch-Site: same-origin"}, "{}"),
       "HTTP/1.1 403 Forbidden", missing_origin},
      {request("POST", "/api/invoke", {cookie, other_port}, "{\"command\":\"health\"}"),
       "HTTP/1.1 403 Forbidden", forbidden_origin},
      {request("POST", "/api/invoke", {cookie, "Origin: null"}, "{}"), "HTTP/1.1 403 Forbidden",
       forbidden_origin},
      {request("POST", "/api/invoke", {origin}, "{}"), "HTTP/1.1 401 Unauthorized", "", true},
      {request("POST", "/api/invoke", {origin, cookie}, "{\"command\":\"nope\"}"),
       "HTTP/1.1 400 Bad Request", "{\"code\":\"UNKNOWN_COMMAND\",\"message\":\"unknown command: nope\"}",
       true},
      {request("POST", "/api/invoke", {origin, cookie}, "{\"command\":1}"), "HTTP/1.1 400 Bad Request",
       "", true},
      {request("POST", "/api/invoke", {origin, cookie}, "[\"health\",{\"note\":\"n\"}]"),
       "HTTP/1.1 200 OK", "", true},
      {request("GET", "/api/invoke", {origin}), "HTTP/1.1 405 Method Not Allowed", not_allowed, true},
      {request("POST", "/api/invoke/", {origin, cookie}, "{}"), "HTTP/1.1 404 Not Found", no_route, true},
      {request("GET", "/api", {origin}), "HTTP/1.1 404 Not Found", no_route, true},
      {request("POST", "/api/ws", {origin}), "HTTP/1.1 404 Not Found", no_route, true},
      {request("DELETE", "/api/devices/abc", {origin}), "HTTP/1.1 405 Method Not Allowed", "", true},
      {request("POST", "/api/devices/abc", {origin}), "HTTP/1.1 405 Method Not Allowed", "", true},
      {request("POST", "/api/devices//revoke", {origin, cookie}), "HTTP/1.1 400 Bad Request",
       "{\"code\":\"INVALID\",\"message\":\"invalid device id\"}", true},
      {request("POST", "/api/devices/00000000000000000000000000000001/revoke", {origin, cookie}),
       "HTTP/1.1 404 Not Found", "{\"code\":\"NOT_FOUND\",\"message\":\"not found: device not found\"}",
       true},
      {request("POST", "/api/pair", {origin}, "{\"code\":1}"), "HTTP/1.1 400 Bad Request", "", true},
      {request("POST", "/api/pair", {origin}, "{\"code\":\"x\",\"name\":\" \"}"),
       "HTTP/1.1 400 Bad Request",
       "{\"code\":\"invalid_name\",\"message\":\"invalid device name: device name is required\"}", true},
      {request("POST", "/api/pairing-code", {origin, cookie}), "HTTP/1.1 200 OK", "", true},
  };
  for (const auto& c : cases) {
    const std::string a = send(c.bytes);
    EXPECT_EQ(status_line(a), c.status) << c.bytes;
    if (!c.body.empty()) {
      EXPECT_EQ(body_of(a), c.body) << c.bytes;
    }
    EXPECT_EQ(header_of(a, "access-control-allow-origin") != "<none>", c.cors) << c.bytes;
  }
  // The refused origins are logged with their route; a same-origin GET
  // without Origin is not refused.
  const auto lines = h.log->take();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "origin rejected route=/api/devices origin=http://127.0.0.1:1"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "origin rejected route=/api/invoke origin=null"),
            lines.end());
}

TEST_F(Server, InvokeAnswersHealthWithSortedKeysAndARenewedCookie) {
  const std::string cookie = pair_device();
  const std::string a =
      send(request("POST", "/api/invoke", {origin, cookie}, "{\"command\":\"health\",\"args\":{\"note\":\"hi\"}}"));
  ASSERT_EQ(status_line(a), "HTTP/1.1 200 OK") << a;
  EXPECT_TRUE(body_of(a).starts_with("{\"alive\":true,\"correlationId\":\"")) << body_of(a);
  EXPECT_NE(body_of(a).find("\"note\":\"hi\",\"timeMillis\":1700000000000,\"version\":\"0.3.0\"}"),
            std::string::npos)
      << body_of(a);
  EXPECT_EQ(header_of(a, "set-cookie"),
            cookie.substr(8) + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=34560000");
}

// Bytes sent whole, split at every place, or slowly: the same answer.
TEST_F(Server, SplitOrSlowRequestsGetTheSameAnswer) {
  const std::string bytes = request("GET", "/assets/app.js", {"X-A: 1"});
  const std::string whole = send(bytes);
  ASSERT_EQ(status_line(whole), "HTTP/1.1 200 OK");
  for (std::size_t at = 1; at < bytes.size(); ++at)
    EXPECT_EQ(exchange(h.port, {bytes.substr(0, at), bytes.substr(at)}).bytes, whole) << at;
  std::vector<std::string> single;
  for (char c : bytes) single.emplace_back(1, c);
  EXPECT_EQ(exchange(h.port, single, 2ms).bytes, whole);
}

// Each bad request closes the connection unanswered, and the task says
// why on standard error; the server goes on.
TEST_F(Server, BadRequestsCloseWithTheirLine) {
  std::string exact = "POST /api/pair HTTP/1.1\r\n" + origin + "\r\nContent-Length: ";
  {
    std::string head_rest = "\r\n\r\n";
    const std::size_t fixed = exact.size() + head_rest.size();
    std::size_t len = 1'048'576 - fixed - 7;
    exact += std::to_string(len) + head_rest + std::string(len, '{');
  }
  ASSERT_EQ(exact.size(), 1'048'576u);
  // One byte more, announced: the body can only end past the limit.
  std::string over = exact;
  const std::size_t digits = over.find("Content-Length: ") + 16;
  over.replace(digits, 7, std::to_string(std::stoul(over.substr(digits, 7)) + 1));
  over += "{";
  struct Case {
    std::vector<std::string> pieces;
    std::string line;  // empty: none
  };
  const Case cases[] = {
      {{"GET / HTTP/1.1\r\nX: \x01\r\n\r\n"}, "kavo --serve: connection error: invalid header value\n"},
      {{"\r\nGET / HTTP/1.1\r\n\r\n"}, "kavo --serve: connection error: missing method\n"},
      {{"GET /x y\r\nContent-Length: 99999999999999999999\r\n\r\n"},
       "kavo --serve: connection error: invalid content-length\n"},
      {{"POST / HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\nab"},
       "kavo --serve: connection error: truncated request body\n"},
      {{"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc"},
       "kavo --serve: connection error: truncated request body\n"},
      {{over}, "kavo --serve: connection error: request too large\n"},
      {{"GET / HTTP/1.1\r\n"}, ""},
      {{std::string(1'048'577, 'a')}, "kavo --serve: connection error: request too large\n"},
  };
  for (const auto& c : cases) {
    CaptureStderr err;
    const int fd = testing::connect_to(h.port);
    for (const auto& p : c.pieces) (void)::send(fd, p.data(), p.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    const Answer a = testing::read_until_closed(fd, 10s);
    ::close(fd);
    EXPECT_TRUE(a.closed);
    EXPECT_EQ(a.bytes, "") << c.line;
    // The line comes as the task ends, just after the close.
    for (int i = 0; i < 200 && err.text().size() < c.line.size(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(err.text(), c.line);
  }
  // Exactly 1 MiB in all is served.
  const std::string a = send(exact);
  EXPECT_EQ(status_line(a), "HTTP/1.1 400 Bad Request") << a.substr(0, 200);
}

// A head and a body each have one deadline, however their bytes trickle
// in; past it the request is answered 408 and the refusal logged once.
TEST(Deadlines, HeadsAndBodiesHaveOneDeadlineEach) {
  Harness h(false);
  ServerOptions o;
  o.head_deadline = 1s;
  o.body_deadline = 1s;
  h.start(o);
  CaptureStderr err;
  const std::string timeout =
      "{\"code\":\"TIMEOUT\",\"message\":\"request not received within its time\"}";
  struct Case {
    std::string name;
    std::string first;  // sent at once
    std::size_t trickled;  // bytes then sent 100 ms apart, 4 s in all
    std::string line;
  };
  const Case cases[] = {
      {"head", "GET / HTTP/1.1\r\n", 40, "connection refused reason=head_deadline peer=127.0.0.1"},
      {"body", "POST /api/pair HTTP/1.1\r\nContent-Length: 100\r\n\r\n", 40,
       "connection refused reason=body_deadline peer=127.0.0.1"},
      {"stopped body", "POST /api/pair HTTP/1.1\r\nContent-Length: 10\r\n\r\nab", 0,
       "connection refused reason=body_deadline peer=127.0.0.1"},
  };
  for (const auto& c : cases) {
    const int fd = testing::connect_to(h.port);
    (void)::send(fd, c.first.data(), c.first.size(), MSG_NOSIGNAL);
    // Every byte comes well within the old per-read deadline.
    Answer a;
    for (std::size_t i = 0; i < c.trickled && !a.closed; ++i) {
      (void)::send(fd, "x", 1, MSG_NOSIGNAL);
      const Answer part = testing::read_until_closed(fd, 100ms);
      a.bytes += part.bytes;
      a.closed = part.closed;
    }
    if (!a.closed) {
      const Answer rest = testing::read_until_closed(fd, 10s);
      a.bytes += rest.bytes;
      a.closed = rest.closed;
    }
    ::close(fd);
    EXPECT_TRUE(a.closed) << c.name;
    EXPECT_EQ(status_line(a.bytes), "HTTP/1.1 408 Request Timeout") << c.name;
    EXPECT_EQ(body_of(a.bytes), timeout) << c.name;
    EXPECT_EQ(h.log->take(), std::vector<std::string>{c.line}) << c.name;
  }
  // A body that comes whole within its deadline is served.
  const std::string body = "{\"code\":\"x\",\"name\":\"\"}";
  std::vector<std::string> pieces{"POST /api/pair HTTP/1.1\r\nOrigin: " + h.origin() +
                                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"};
  for (char c : body) pieces.emplace_back(1, c);
  EXPECT_EQ(status_line(exchange(h.port, pieces, 10ms).bytes), "HTTP/1.1 400 Bad Request");
  // A deadline is the server's refusal, not a connection's failure.
  EXPECT_EQ(err.text(), "");
}

// A full unauthenticated budget takes back, of the same peer first, the
// oldest connection that sent part of a request, else the oldest not read
// from yet (a brand-new client's head may simply not have been read); the
// one taken is answered 503. Nobody waits for a place.
TEST(Admission, AFullBudgetTakesATrickleFirstThenTheOldest) {
  Harness h(false);
  ServerOptions o;
  o.limits.unauthenticated = 3;
  o.limits.unauthenticated_per_peer = 2;
  h.start(o);
  const auto connect = [&](const char* from) { return testing::connect_from(h.port, from); };
  const auto wait_count = [&](std::size_t n) {
    for (int i = 0; i < 400 && h.server->active_connections() != n; ++i)
      std::this_thread::sleep_for(5ms);
    return h.server->active_connections();
  };
  const auto busy = [](int fd) {
    const Answer a = testing::read_until_closed(fd, 10s);
    ::close(fd);
    return a.closed && status_line(a.bytes) == "HTTP/1.1 503 Service Unavailable" &&
           header_of(a.bytes, "retry-after") == "5";
  };
  const int a1 = connect("127.0.0.1");
  ASSERT_EQ(wait_count(1), 1u);
  const int a2 = connect("127.0.0.1");
  ASSERT_EQ(wait_count(2), 2u);
  (void)::send(a2, "G", 1, MSG_NOSIGNAL);  // a2 has sent part of a head
  std::this_thread::sleep_for(100ms);
  // The peer's third takes its own trickle, younger than its silent one,
  // and not another peer's place.
  const int a3 = connect("127.0.0.1");
  EXPECT_TRUE(busy(a2));
  const int b1 = connect("127.0.0.2");
  ASSERT_EQ(wait_count(3), 3u);
  // The budget is full and nobody trickles: the oldest of all (a1) goes.
  const int c1 = connect("127.0.0.3");
  EXPECT_TRUE(busy(a1));
  EXPECT_EQ(wait_count(3), 3u);
  EXPECT_EQ(h.server->admission_counts(), (AdmissionCounts{3, 0, 0}));
  // Those kept are served.
  for (const int fd : {a3, b1, c1}) {
    const std::string bytes = request("GET", "/");
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    EXPECT_EQ(status_line(testing::read_until_closed(fd, 10s).bytes), "HTTP/1.1 200 OK");
    ::close(fd);
  }
  const auto lines = h.log->take();
  EXPECT_EQ(lines, (std::vector<std::string>{"connection refused reason=evicted peer=127.0.0.1",
                                             "connection refused reason=evicted peer=127.0.0.1"}));
}

// Out of descriptors, the loop writes its line, waits 100 ms and accepts
// again once it can.
TEST(Accept, OutOfDescriptorsIsRetried) {
  Harness h;
  CaptureStderr err;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  rlimit old{};
  ::getrlimit(RLIMIT_NOFILE, &old);
  int highest = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(e.path().filename().string()));
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(highest + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // Opened before the descriptors run out, to watch for the line.
  const int watch = ::open("/proc/self/fd/2", O_RDONLY | O_CLOEXEC);
  // Every free number below the limit taken: the server can open nothing.
  std::vector<int> fillers;
  for (int f; (f = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(f);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(h.port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  std::string seen;
  for (int i = 0; i < 1000 && seen.find("retrying") == std::string::npos; ++i) {
    std::this_thread::sleep_for(5ms);
    char buf[512];
    const ssize_t n = ::pread(watch, buf, sizeof buf, 0);
    seen.assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  for (int f : fillers) ::close(f);
  ::close(watch);
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_TRUE(connected);
  const std::string bytes = request("GET", "/");
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  EXPECT_EQ(status_line(testing::read_until_closed(fd, 10s).bytes), "HTTP/1.1 200 OK");
  ::close(fd);
  EXPECT_TRUE(err.text().starts_with("kavo --serve: failed to accept connection: Too many open files; "
                                     "retrying in 100 ms\n"))
      << err.text();
}

TEST_F(Server, SixteenRightCodesPairOnce) {
  const std::string code = h.server->state()->generate_pairing_code().code;
  std::vector<std::thread> threads;
  std::atomic<int> paired = 0, refused = 0;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&] {
      const std::string a = send(request("POST", "/api/pair", {origin},
                                         "{\"code\":\"" + code + "\",\"name\":\"d\"}"));
      if (status_line(a) == "HTTP/1.1 200 OK") ++paired;
      // Used up, then limited once five refusals counted.
      if (status_line(a) == "HTTP/1.1 403 Forbidden" ||
          status_line(a) == "HTTP/1.1 429 Too Many Requests")
        ++refused;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(paired, 1);
  EXPECT_EQ(refused, 15);
  EXPECT_EQ(h.core.ports->device_session_store->load_devices()->size(), 1u);
}

TEST_F(Server, FiveWrongCodesThenTheRightOneIsLimited) {
  const std::string code = h.server->state()->generate_pairing_code().code;
  const auto attempt = [&](const std::string& c) {
    return body_of(send(request("POST", "/api/pair", {origin},
                                "{\"code\":\"" + c + "\",\"name\":\"d\"}")));
  };
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(attempt("wrong"), "{\"code\":\"invalid_or_expired\",\"message\":\"invalid pairing code\"}");
  EXPECT_EQ(attempt(code), "{\"code\":\"rate_limited\",\"message\":\"too many pairing attempts\"}");
  h.clock->advance(60'001);
  // Typed in lower case with spaces and hyphens.
  std::string typed = code.substr(0, 4) + " - " + code.substr(4);
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(attempt(typed), "{\"paired\":true}");
  const auto lines = h.log->take();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "pairing failed reason=invalid_or_expired origin=" + h.origin()),
            5);
  EXPECT_EQ(lines[5], "pairing failed reason=rate_limited origin=" + h.origin());
  EXPECT_EQ(lines[6], "pairing succeeded origin=" + h.origin());
}

// Parallel guesses cannot all pass the limiter before their failures
// count.
TEST_F(Server, TwoHundredParallelGuessesAtMostFiveTried) {
  (void)h.server->state()->generate_pairing_code();
  std::vector<std::thread> threads;
  std::atomic<int> tried = 0;
  for (int i = 0; i < 200; ++i)
    threads.emplace_back([&] {
      const std::string a =
          send(request("POST", "/api/pair", {origin}, "{\"code\":\"00000000\",\"name\":\"d\"}"));
      if (status_line(a) == "HTTP/1.1 403 Forbidden") ++tried;
    });
  for (auto& t : threads) t.join();
  EXPECT_LE(tried, 5);
}

TEST(Cookies, SecureBehindAnHttpsOrigin) {
  for (const bool secure : {false, true}) {
    Harness h(false);
    ServerConfig c;
    c.public_origin = secure ? "https://kavo.example" : "http://kavo.example";
    h.start({}, c);
    const std::string code = h.server->state()->generate_pairing_code().code;
    const std::string a = exchange(h.port, {request("POST", "/api/pair", {"Origin: " + *c.public_origin},
                                                    "{\"code\":\"" + code + "\",\"name\":\"d\"}")})
                              .bytes;
    const std::string set = header_of(a, "set-cookie");
    const std::string token = set.substr(13, 43);
    EXPECT_EQ(set, "kavo_session=" + token + "; HttpOnly; SameSite=Strict" +
                       (secure ? "; Secure" : "") + "; Path=/; Max-Age=34560000");
    EXPECT_EQ(token.find_first_of("+/="), std::string::npos);
  }
}

TEST_F(Server, LogoutOrARevokeEndsTheSessionAtOnce) {
  const std::string phone = pair_device("phone");
  const std::string laptop = pair_device("laptop");
  const auto list = [&](const std::string& cookie) {
    return status_line(send(request("GET", "/api/devices", {origin, cookie})));
  };
  ASSERT_EQ(list(phone), "HTTP/1.1 200 OK");
  const std::string out = send(request("POST", "/api/logout", {origin, phone}));
  EXPECT_EQ(body_of(out), "{\"revoked\":true}");
  EXPECT_EQ(header_of(out, "set-cookie"), "kavo_session=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
  EXPECT_EQ(list(phone), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(body_of(send(request("POST", "/api/logout", {origin, phone}))),
            "{\"code\":\"UNAUTHORIZED\",\"message\":\"invalid session cookie\"}");
  // The desktop's own use case, then the laptop's next request.
  const auto devices = *h.core.ports->device_session_store->load_devices();
  ASSERT_EQ(devices.size(), 1u);
  ASSERT_TRUE(h.core.remote->revoke_device->execute(devices[0].device_id));
  EXPECT_EQ(list(laptop), "HTTP/1.1 401 Unauthorized");
}

TEST_F(Server, DevicesListRenameRevoke) {
  const std::string phone = pair_device("phone");
  const std::string laptop = pair_device("laptop");
  const auto devices = *h.core.ports->device_session_store->load_devices();
  const std::string laptop_id = devices[1].device_id.to_string();
  std::string upper = laptop_id;
  std::erase(upper, '-');
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(body_of(send(request("POST", "/api/devices/" + upper + "/rename", {origin, phone},
                                 "{\"name\":\"  desk  \"}"))),
            "{\"renamed\":true}");
  EXPECT_EQ(status_line(send(request("POST", "/api/devices/" + laptop_id + "/rename", {origin, phone},
                                     "{\"name\":\"" + std::string(41, 'a') + "\"}"))),
            "HTTP/1.1 400 Bad Request");
  const std::string listed = body_of(send(request("GET", "/api/devices", {origin, laptop})));
  EXPECT_EQ(listed, "{\"devices\":[{\"deviceId\":\"" + devices[0].device_id.to_string() +
                        "\",\"isCurrentDevice\":false,\"lastSeenAtMs\":1700000000000,\"name\":\"phone\","
                        "\"pairedAtMs\":1700000000000},{\"deviceId\":\"" + laptop_id +
                        "\",\"isCurrentDevice\":true,\"lastSeenAtMs\":1700000000000,\"name\":\"desk\","
                        "\"pairedAtMs\":1700000000000}]}");
  EXPECT_EQ(body_of(send(request("POST", "/api/devices/" + laptop_id + "/revoke", {origin, laptop}))),
            "{\"revoked\":true}");
  EXPECT_EQ(status_line(send(request("GET", "/api/devices", {origin, laptop}))),
            "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(body_of(send(request("POST", "/api/devices/revoke-all", {origin, phone}))),
            "{\"revoked\":true}");
  EXPECT_TRUE(h.core.ports->device_session_store->load_devices()->empty());
}

// Activity is recorded from 300,000 ms on, not at 299,999.
TEST_F(Server, ATouchWritesOncePerFiveMinutes) {
  const std::string cookie = pair_device();
  const auto seen = [&] {
    return h.core.ports->device_session_store->load_devices()->at(0).last_seen_at_ms;
  };
  const std::uint64_t paired = seen();
  h.clock->advance(299'999);
  (void)send(request("GET", "/api/devices", {origin, cookie}));
  EXPECT_EQ(seen(), paired);
  h.clock->advance(1);
  (void)send(request("GET", "/api/devices", {origin, cookie}));
  EXPECT_EQ(seen(), paired + 300'000);
}

TEST_F(Server, RevocationsCloseTheDevicesConnections) {
  const std::string phone = pair_device("phone");
  const std::string laptop = pair_device("laptop");
  const auto devices = *h.core.ports->device_session_store->load_devices();
  auto& registry = h.server->state()->connections();
  std::atomic<int> phone_closed = 0, laptop_closed = 0;
  registry.register_(devices[0].device_id, [&] { ++phone_closed; });
  registry.register_(devices[0].device_id, [&] { ++phone_closed; });
  registry.register_(devices[1].device_id, [&] { ++laptop_closed; });
  ASSERT_TRUE(h.core.remote->revoke_device->execute(devices[0].device_id));
  for (int i = 0; i < 400 && phone_closed < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(phone_closed, 2);
  EXPECT_EQ(laptop_closed, 0);
  // Events missed by a lagging observer: the devices the store no longer
  // holds lose their connections all the same.
  (void)h.core.ports->device_session_store->save_devices({});
  h.server->state()->close_unstored_devices();
  EXPECT_EQ(laptop_closed, 1);
  EXPECT_TRUE(registry.devices().empty());
}

// The embedded stop ends the connections it accepted, not only the
// listener.
TEST_F(Server, StopEndsAcceptedConnections) {
  const int idle = testing::connect_to(h.port);
  for (int i = 0; i < 400 && h.server->active_connections() < 1; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(h.server->stop());
  const Answer a = testing::read_until_closed(idle, 10s);
  EXPECT_TRUE(a.closed);
  ::close(idle);
  EXPECT_EQ(testing::connect_to(h.port), -1);
}

// No token, cookie value or typed code ever reaches standard error.
TEST(Secrets, NeverOnStandardError) {
  CaptureStderr err;
  Harness h;
  const std::string origin = "Origin: " + h.origin();
  const std::string code = h.server->state()->generate_pairing_code().code;
  (void)exchange(h.port, {request("POST", "/api/pair", {origin}, "{\"code\":\"WRONG123\",\"name\":\"d\"}")});
  const std::string a = exchange(h.port, {request("POST", "/api/pair", {origin},
                                                   "{\"code\":\"" + code + "\",\"name\":\"d\"}")})
                            .bytes;
  const std::string token = header_of(a, "set-cookie").substr(13, 43);
  (void)exchange(h.port, {request("GET", "/api/devices", {origin, "Cookie: kavo_session=" + token})});
  (void)exchange(h.port, {"GET /?x=" + token + " HTTP/1.1\r\nCookie: kavo_session=" + token + "\r\nX: \x01\r\n\r\n"});
  h.server.reset();
  const std::string text = err.text();
  EXPECT_EQ(text.find(token), std::string::npos);
  EXPECT_EQ(text.find(code), std::string::npos);
  EXPECT_EQ(text.find("WRONG123"), std::string::npos);
}

}  // namespace
}  // namespace kavo::web_server
