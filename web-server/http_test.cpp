#include "web-server/http.hpp"

#include <gtest/gtest.h>

#include "json/value.hpp"

namespace kavo::web_server {
namespace {

TEST(Head, ParsesOrNamesTheFault) {
  struct Case {
    std::string head;
    std::string error;  // empty: parsed
    std::string method{}, path{};
    std::optional<std::string> query{};
    std::uint64_t length = 0;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1", "", "GET", "/"},
      {"GET\t/a?x=1  HTTP/9.9 extra", "", "GET", "/a", "x=1"},
      {"GET /", "", "GET", "/"},
      {"get /api/ws HTTP/1.1", "", "get", "/api/ws"},
      {"GET /p#frag HTTP/1.1", "", "GET", "/p"},
      {"GET http://h:1/x?y HTTP/1.1", "", "GET", "/x", "y"},
      {"OPTIONS * HTTP/1.1", "", "OPTIONS", ""},
      {"POST / HTTP/1.1\r\nContent-Length: +12", "", "POST", "/", {}, 12},
      {"POST / HTTP/1.1\r\ncontent-length: 0012", "", "POST", "/", {}, 12},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 7", "", "POST", "/", {}, 7},
      {"POST / HTTP/1.1\r\nContent-Length: 18446744073709551615", "", "POST", "/", {},
       18446744073709551615u},
      {"", "missing method"},
      {"\r\nGET / HTTP/1.1", "missing method"},
      {"G(T / HTTP/1.1", "invalid method"},
      {"GET", "missing uri"},
      {"GET /a b", "", "GET", "/a"},
      {"GET /<> HTTP/1.1", "invalid uri"},
      {"GET /" + std::string(65534, 'a'), "invalid uri"},
      {"GET / HTTP/1.1\r\nno colon", "invalid header line"},
      {"GET / HTTP/1.1\r\n  folded", "invalid header line"},
      {"GET / HTTP/1.1\r\n: v", "invalid header name"},
      {"GET / HTTP/1.1\r\nA B: v", "invalid header name"},
      {"GET / HTTP/1.1\r\nX: a\x01", "invalid header value"},
      {"GET / HTTP/1.1\r\nX: \xff", "request head is not UTF-8"},
      {"GET / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: x", "invalid content-length"},
      {"GET / HTTP/1.1\r\nContent-Length: ", "invalid content-length"},
      {"GET / HTTP/1.1\r\nContent-Length: -1", "invalid content-length"},
      {"GET / HTTP/1.1\r\nContent-Length: 1 2", "invalid content-length"},
      {"GET / HTTP/1.1\r\nContent-Length: 0x10", "invalid content-length"},
      {"GET / HTTP/1.1\r\nContent-Length: 18446744073709551616", "invalid content-length"},
  };
  for (const auto& c : cases) {
    auto h = parse_http_request_head(c.head);
    if (!c.error.empty()) {
      EXPECT_EQ(h ? std::string("parsed") : h.error(), c.error) << c.head.substr(0, 60);
      continue;
    }
    ASSERT_TRUE(h) << c.head << ": " << h.error();
    EXPECT_EQ(h->method, c.method) << c.head;
    EXPECT_EQ(h->path, c.path) << c.head;
    EXPECT_EQ(h->query, c.query) << c.head;
    EXPECT_EQ(h->content_length, c.length) << c.head;
  }
}

TEST(Head, HeadersKeepOneValueInFirstOrder) {
  auto h = parse_http_request_head(
      "GET / HTTP/1.1\r\nHost : example\r\nX-Empty:\r\nCookie: a=1\r\n\r\ncookie: b=2\r\n  "
      "Indented: yes");
  ASSERT_TRUE(h) << h.error();
  const std::vector<std::pair<std::string, std::string>> want{
      {"host", "example"}, {"x-empty", ""}, {"cookie", "b=2"}, {"indented", "yes"}};
  EXPECT_EQ(h->headers.entries(), want);
  EXPECT_EQ(*h->headers.get("COOKIE"), "b=2");
}

// A head naming more distinct headers than the map holds ends the
// connection like any bad head; repeats of one name do not count.
TEST(Head, TooManyHeaderNamesIsABadHead) {
  std::string head = "GET / HTTP/1.1";
  for (int i = 0; i < 100; ++i) head += "\r\nx-" + std::to_string(i) + ": v";
  for (int i = 0; i < 50; ++i) head += "\r\nx-1: again";
  EXPECT_TRUE(parse_http_request_head(head));
  head += "\r\nx-100: v";
  EXPECT_EQ(parse_http_request_head(head).error(), "more than 100 header names");
}

TEST(HeaderEnd, FoundWholeOrAcrossReads) {
  EXPECT_EQ(find_header_end("\r\n\r\n"), 0u);
  EXPECT_EQ(find_header_end("ab"), std::nullopt);
  EXPECT_EQ(find_header_end("a\r\n\r"), std::nullopt);
  // The search resumes where it stopped, also when the mark straddles reads.
  const std::string all = "GET / HTTP/1.1\r\nA: b\r\n\r\nbody";
  for (std::size_t step = 1; step <= 5; ++step) {
    std::size_t scanned = 0;
    std::optional<std::size_t> found;
    for (std::size_t n = step; !found && n <= all.size() + step; n += step)
      found = find_header_end(std::string_view(all).substr(0, std::min(n, all.size())), &scanned);
    EXPECT_EQ(found, all.find("\r\n\r\n")) << step;
  }
}

TEST(Response, WrittenAsBytes) {
  EXPECT_EQ(serialize_response(error_response(401, "UNAUTHORIZED", "missing session cookie",
                                              std::nullopt)),
            "HTTP/1.1 401 Unauthorized\r\ncontent-type: application/json\r\ncontent-length: "
            "58\r\nconnection: close\r\n\r\n"
            "{\"code\":\"UNAUTHORIZED\",\"message\":\"missing session cookie\"}");
  EXPECT_EQ(serialize_response(cors_response(204, "http://127.0.0.1:9")),
            "HTTP/1.1 204 No Content\r\naccess-control-allow-origin: "
            "http://127.0.0.1:9\r\naccess-control-allow-credentials: "
            "true\r\naccess-control-allow-headers: content-type\r\naccess-control-allow-methods: "
            "POST, OPTIONS\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
  HttpResponse odd;
  odd.status = 299;
  EXPECT_EQ(serialize_response(odd),
            "HTTP/1.1 299 Unknown\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
  // An origin that cannot be a header value is not echoed.
  EXPECT_EQ(cors_response(204, std::string("http://a\nb")).headers.size(), 0u);
  EXPECT_EQ(cors_response(204, std::nullopt).headers.size(), 0u);
}

TEST(Response, JsonKeysSortedAtEveryDepth) {
  json::Value v(json::Object{{"b", 1}, {"a", json::Value(json::Object{{"d", 2}, {"c", 3}})}});
  const auto r = json_response(200, v, "http://localhost:1");
  EXPECT_EQ(r.body, "{\"a\":{\"c\":3,\"d\":2},\"b\":1}");
  EXPECT_EQ(r.content_type, "application/json");
  ASSERT_EQ(r.headers.size(), 4u);
  EXPECT_EQ(r.headers.entries()[0].first, "access-control-allow-origin");
}

TEST(ApiPath, Table) {
  EXPECT_TRUE(is_api_path("/api"));
  EXPECT_TRUE(is_api_path("/api/"));
  EXPECT_TRUE(is_api_path("/api/x"));
  EXPECT_FALSE(is_api_path("/apis"));
  EXPECT_FALSE(is_api_path("/API"));
}

}  // namespace
}  // namespace kavo::web_server
