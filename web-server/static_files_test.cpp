#include "web-server/static_files.hpp"

#include <gtest/gtest.h>

#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::web_server {
namespace {

TEST(StaticRoute, NeverLeavesTheRoot) {
  struct Case {
    std::string path;
    std::optional<StaticRoute> route;
  };
  const Case cases[] = {
      {"/", StaticRoute{"/w/index.html", false}},
      {"/app.js", StaticRoute{"/w/app.js", false}},
      {"/projects/42", StaticRoute{"/w/projects/42", true}},
      {"/projects/", StaticRoute{"/w/projects", true}},
      {"//", StaticRoute{"/w", true}},
      {"/a//b.css", StaticRoute{"/w/a/b.css", false}},
      {"", std::nullopt},
      {"x", std::nullopt},
      {"/../etc/passwd", std::nullopt},
      {"/a/..", std::nullopt},
      {"/.env", std::nullopt},
      {"/%2e%2e/x", std::nullopt},
      {"/%2E%2E/x", std::nullopt},
      {"/a%2fb", std::nullopt},
      {"/a%5Cb", std::nullopt},
      {"/a%20b", std::nullopt},
      {"/a\\b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(static_route("/w", c.path), c.route) << c.path;
}

TEST(StaticFiles, ServedWithTypeAndPolicy) {
  infrastructure::testing::TempDir dir;
  infrastructure::testing::spit(dir / "index.html", "<p>home</p>");
  infrastructure::testing::spit(dir / "app.JS", "x");
  infrastructure::testing::spit(dir / "assets/a.js", "js");
  infrastructure::testing::spit(dir / ".env", "KEY=1");
  struct Case {
    std::string method, path;
    std::uint16_t status;
    std::string type, body;
    bool policy = false;
  };
  const Case cases[] = {
      {"GET", "/", 200, "text/html; charset=utf-8", "<p>home</p>", true},
      {"HEAD", "/", 200, "text/html; charset=utf-8", "", true},
      {"GET", "/projects/42", 200, "text/html; charset=utf-8", "<p>home</p>", true},
      {"GET", "/assets/a.js", 200, "text/javascript; charset=utf-8", "js"},
      {"GET", "/app.JS", 200, "application/octet-stream", "x"},
      {"GET", "/missing.js", 404, "application/json",
       "{\"code\":\"NOT_FOUND\",\"message\":\"route not found\"}"},
      {"GET", "/.env", 404, "application/json",
       "{\"code\":\"NOT_FOUND\",\"message\":\"route not found\"}"},
      {"POST", "/", 405, "application/json",
       "{\"code\":\"METHOD_NOT_ALLOWED\",\"message\":\"method not allowed\"}"},
  };
  for (const auto& c : cases) {
    const HttpResponse r = serve_static(dir.path(), c.method, c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(r.headers.get("content-security-policy") != nullptr, c.policy) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(*r.headers.get("x-content-type-options"), "nosniff");
    }
  }
  std::filesystem::remove(dir / "index.html");
  EXPECT_EQ(serve_static(dir.path(), "GET", "/").status, 404);
  EXPECT_EQ(serve_static(dir.path(), "GET", "/projects/42").status, 404);
}

}  // namespace
}  // namespace kavo::web_server
