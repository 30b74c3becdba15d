#include "web-server/checks.hpp"

#include <gtest/gtest.h>

#include "web-server/config.hpp"
#include "web-server/session.hpp"
#include "web-server/state.hpp"

namespace kavo::web_server {
namespace {

HeaderMap headers(std::initializer_list<std::pair<std::string, std::string>> list) {
  HeaderMap h;
  for (const auto& [k, v] : list) h.set(k, v);
  return h;
}

TEST(QuerySecret, OnlyTheExactKeys) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"token=x", true},    {"a=1&TOKEN", true},  {"Session=1", true},
      {"code", true},        {"secret=", true},    {"tokens=1", false},  {"sessionId=1", false},
      {"code2=1", false},    {"&&=x", false},      {"%63ode=1", false},  {"x=code", false},
  };
  for (const auto& [query, forbidden] : cases)
    EXPECT_EQ(has_forbidden_query_secret(query), forbidden) << query.value_or("<none>");
}

// The cross-origin rule: anything but GET and HEAD needs the server's own
// Origin; a GET or HEAD passes with it, or without one when the browser
// says the request is same-origin.
TEST(OriginRule, Table) {
  ServerConfig loopback;
  loopback.listen = *SocketAddress::parse("127.0.0.1:17373");
  ServerConfig public_origin = loopback;
  public_origin.public_origin = "https://kavo.example";
  ServerConfig lan = loopback;
  lan.listen = *SocketAddress::parse("10.0.0.2:17373");
  struct Case {
    const ServerConfig* config;
    std::string method;
    HeaderMap headers;
    std::string result;  // the allowed origin, "<none>", or the refusal's message
  };
  const Case cases[] = {
      {&loopback, "POST", headers({{"origin", "http://localhost:17373"}}), "http://localhost:17373"},
      {&loopback, "POST", headers({{"origin", "http://127.0.0.1:17373"}}), "http://127.0.0.1:17373"},
      {&loopback, "POST", headers({{"origin", "http://[::1]:17373"}}), "http://[::1]:17373"},
      {&loopback, "POST", headers({{"origin", "http://localhost:17373/"}}), "origin not allowed"},
      {&loopback, "POST", headers({{"origin", "http://localhost"}}), "origin not allowed"},
      {&loopback, "POST", headers({{"origin", "http://127.0.0.1:17374"}}), "origin not allowed"},
      {&loopback, "POST", headers({{"origin", "null"}}), "origin not allowed"},
      {&loopback, "POST", headers({}), "missing Origin header"},
      {&loopback, "POST", headers({{"sec-fetch-site", "same-origin"}}), "missing Origin header"},
      {&loopback, "OPTIONS", headers({{"sec-fetch-site", "same-origin"}}), "missing Origin header"},
      {&loopback, "GET", headers({}), "missing Origin header"},
      {&loopback, "GET", headers({{"sec-fetch-site", "same-site"}}), "missing Origin header"},
      {&loopback, "GET", headers({{"sec-fetch-site", "same-origin"}}), "<none>"},
      {&loopback, "HEAD", headers({{"sec-fetch-site", "same-origin"}}), "<none>"},
      {&loopback, "GET", headers({{"origin", "http://evil:17373"}, {"sec-fetch-site", "same-origin"}}),
       "origin not allowed"},
      {&public_origin, "POST", headers({{"origin", "https://kavo.example"}}), "https://kavo.example"},
      {&public_origin, "POST", headers({{"origin", "http://localhost:17373"}}), "origin not allowed"},
      {&lan, "POST", headers({{"origin", "http://10.0.0.2:17373"}}), "origin not allowed"},
  };
  for (const auto& c : cases) {
    auto got = validate_request_origin(c.headers, c.method, *c.config);
    std::string shown;
    if (!got) {
      EXPECT_EQ(got.error().status, 403);
      shown = got.error().body.substr(got.error().body.find("\"message\":\"") + 11);
      shown.resize(shown.size() - 2);
    } else {
      shown = got->value_or("<none>");
    }
    EXPECT_EQ(shown, c.result) << c.method << " " << (c.headers.get("origin") ? *c.headers.get("origin") : "");
  }
}

struct Recorder : SecurityLogger {
  std::vector<std::string> lines;
  void log(SecurityLogEvent e) override { lines.push_back(e.text()); }
};

struct Proxy : ::testing::Test {
  std::shared_ptr<Recorder> log = std::make_shared<Recorder>();
  std::optional<HttpResponse> check(const std::string& listen, std::vector<std::string> proxies,
                                    const std::string& peer, const HeaderMap& h) {
    ServerConfig c;
    c.listen = *SocketAddress::parse(listen);
    c.allow_remote = true;
    c.public_origin = "https://kavo.example:8443";
    for (const auto& p : proxies) c.trusted_proxies.push_back(*TrustedProxy::parse(p));
    ServerState state(c, ServerCore{}, log);
    return validate_reverse_proxy(h, *IpAddress::parse(peer), state);
  }
};

TEST_F(Proxy, TrustedPeersReportingHttpsPass) {
  const auto https = headers({{"x-forwarded-proto", "HTTPS, http"},
                              {"x-forwarded-host", "KAVO.example:8443"}});
  EXPECT_FALSE(check("127.0.0.1:1", {}, "127.0.0.5", https));
  EXPECT_FALSE(check("127.0.0.1:1", {}, "::1", https));
  EXPECT_FALSE(check("0.0.0.0:1", {"10.0.0.0/8"}, "10.1.2.3", https));
  EXPECT_FALSE(check("0.0.0.0:1", {"0.0.0.0/0"}, "192.168.0.1", https));
  EXPECT_TRUE(log->lines.empty());
  // A quoted host= of Forwarded stands in for X-Forwarded-Host.
  EXPECT_FALSE(check("127.0.0.1:1", {}, "127.0.0.1",
                     headers({{"x-forwarded-proto", "https"},
                              {"forwarded", "for=1.2.3.4;host=\"kavo.example:8443\""}})));
  EXPECT_TRUE(log->lines.empty());
  EXPECT_FALSE(check("127.0.0.1:1", {}, "127.0.0.1",
                     headers({{"x-forwarded-proto", "https"}, {"x-forwarded-host", "kavo.example"}})));
  EXPECT_FALSE(check("127.0.0.1:1", {}, "127.0.0.1", headers({{"x-forwarded-proto", "https"}})));
  EXPECT_EQ(log->lines, (std::vector<std::string>{
                            "forwardedHostMismatch peer=127.0.0.1 host=kavo.example "
                            "expected=kavo.example:8443",
                            "forwardedHostMismatch peer=127.0.0.1 host=<missing> "
                            "expected=kavo.example:8443"}));
}

TEST_F(Proxy, OthersAreRefused) {
  const auto https = headers({{"x-forwarded-proto", "https"}, {"x-forwarded-for", "9.9.9.9, 1.1.1.1"}});
  auto r = check("127.0.0.1:1", {"10.0.0.2"}, "10.0.0.2", https);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body,
            "{\"code\":\"FORBIDDEN\",\"message\":\"Kavo rejected the request because it came from "
            "10.0.0.2, but it is not an authorized proxy. Add --trusted-proxy 10.0.0.2 or a "
            "restricted proxy CIDR such as --trusted-proxy 10.0.0.2/32.\"}");
  r = check("0.0.0.0:1", {}, "::ffff:10.1.2.3", https);
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("from ::ffff:10.1.2.3, but no authorized proxy is configured"),
            std::string::npos);
  EXPECT_TRUE(check("0.0.0.0:1", {"10.0.0.0/8"}, "127.0.0.1", https));
  r = check("127.0.0.1:1", {}, "127.0.0.1", headers({{"x-forwarded-proto", "http"}}));
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("did not report X-Forwarded-Proto: https"), std::string::npos);
  EXPECT_EQ(log->lines,
            (std::vector<std::string>{"untrustedProxyPeer peer=10.0.0.2 forwardedFor=9.9.9.9",
                                      "untrustedProxyPeer peer=::ffff:10.1.2.3 forwardedFor=9.9.9.9",
                                      "untrustedProxyPeer peer=127.0.0.1 forwardedFor=9.9.9.9",
                                      "forwardedProtoRejected peer=127.0.0.1 proto=http"}));
}

TEST(Cookie, SessionPieceAndValues) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"kavo_session=a; kavo_session=b", "a"},
      {"x=1;  kavo_session=t=u ", "t=u"},
      {"kavo_session =a", std::nullopt},
      {"kavo_session=", ""},
      {"Kavo_session=a", std::nullopt},
      {"x=\xc3\xa9; kavo_session=a", std::nullopt},
  };
  for (const auto& [value, token] : cases)
    EXPECT_EQ(session_cookie(headers({{"cookie", value}})), token) << value;
  EXPECT_EQ(session_cookie(HeaderMap{}), std::nullopt);
  EXPECT_EQ(set_cookie_value("T", false),
            "kavo_session=T; HttpOnly; SameSite=Strict; Path=/; Max-Age=34560000");
  EXPECT_EQ(set_cookie_value("T", true),
            "kavo_session=T; HttpOnly; SameSite=Strict; Secure; Path=/; Max-Age=34560000");
  EXPECT_EQ(clear_cookie_value(true), "kavo_session=; Path=/; HttpOnly; Secure; SameSite=Strict; Max-Age=0");
}

TEST(Token, UrlSafeWithoutPadding) {
  const SessionToken t = new_session_token();
  EXPECT_EQ(t.text.size(), 43u);
  EXPECT_EQ(decode_session_token(t.text), t.bytes);
  std::string plus = t.text;
  plus[0] = '+';
  EXPECT_FALSE(decode_session_token(plus));
  EXPECT_FALSE(decode_session_token(t.text + "="));
  // Non-zero unused bits in the last character.
  EXPECT_FALSE(decode_session_token("AB"));
  EXPECT_TRUE(decode_session_token("AA"));
}

TEST(Base64, StandardWithCanonicalPadding) {
  EXPECT_EQ(base64_decode("QQ=="), (std::vector<std::uint8_t>{'A'}));
  EXPECT_EQ(base64_decode("QUJD"), (std::vector<std::uint8_t>{'A', 'B', 'C'}));
  EXPECT_EQ(base64_decode("").value().size(), 0u);
  const std::pair<std::string, std::string> bad[] = {
      {"QQ", "Invalid padding"},
      {"Q", "Invalid input length: 1"},
      {"Q-==", "Invalid symbol 45, offset 1."},
      {"QR==", "Invalid last symbol 82, offset 1."},
  };
  for (const auto& [text, reason] : bad) {
    auto r = base64_decode(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().code, "INVALID");
    EXPECT_EQ(r.error().message, "invalid base64 bytes: " + reason) << text;
  }
}

}  // namespace
}  // namespace kavo::web_server
