#include "web-server/config.hpp"

#include <gtest/gtest.h>

#include "infrastructure/testing/scoped_env.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::web_server {
namespace {

using infrastructure::testing::ScopedEnv;
using infrastructure::testing::TempDir;

struct Args : ::testing::Test {
  TempDir dir;
  std::string web = dir / "web";
  ScopedEnv data{"KAVO_APP_DATA_DIR", "/data"};
  ScopedEnv root{"KAVO_WEB_ROOT", nullptr};
  void SetUp() override {
    std::filesystem::create_directories(web);
    infrastructure::testing::spit(web + "/index.html", "<html></html>");
  }
  std::expected<ServerConfig, std::string> parse(std::vector<std::string> args) {
    return ServerConfig::from_args(args);
  }
};

TEST_F(Args, ArgumentsGiveAConfigOrTheirMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {{"--web-root", web}, ""},
      {{"--web-root", web, "--listen"}, "--listen requires an address"},
      {{"--web-root", web, "--listen", "localhost:80"}, "invalid --listen address: localhost:80"},
      {{"--listen", "--new-code"}, "invalid --listen address: --new-code"},
      {{"--listen=127.0.0.1:80"}, "unknown --serve argument: --listen=127.0.0.1:80"},
      {{"--LISTEN", "127.0.0.1:80"}, "unknown --serve argument: --LISTEN"},
      {{"--app-data-dir"}, "--app-data-dir requires a path"},
      {{"--web-root"}, "--web-root requires a path"},
      {{"--public-origin"}, "--public-origin requires an origin"},
      {{"--trusted-proxy"}, "--trusted-proxy requires an IP or CIDR"},
      {{"--trusted-proxy", "10.0.0.0/33"}, "invalid --trusted-proxy CIDR prefix: 10.0.0.0/33"},
      {{"--help"}, std::string(kUsage)},
      {{"-h", "--bogus"}, std::string(kUsage)},
      {{"--web-root", dir / "none"}, "--web-root does not contain an index.html: " + dir / "none"},
  };
  for (const auto& c : cases) {
    auto got = parse(c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error();
    } else {
      EXPECT_EQ(got ? std::string("accepted") : got.error(), c.error) << c.args[0];
    }
  }
  EXPECT_EQ(kUsage.size(), 189u);
}

TEST_F(Args, OptionsSetTheirFields) {
  auto c = parse({"--listen", "[::1]:0", "--app-data-dir", "/d", "--web-root", "/x", "--web-root",
                  web, "--new-code", "--allow-remote", "--public-origin", "https://h",
                  "--trust-reverse-proxy", "--trusted-proxy", "10.1.2.3/+8", "--trusted-proxy",
                  "::1", "--new-code"});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->listen.to_string(), "[::1]:0");
  EXPECT_EQ(c->app_data_dir, "/d");
  EXPECT_EQ(c->web_root, web);
  EXPECT_TRUE(c->new_code && c->allow_remote && c->trust_reverse_proxy);
  EXPECT_EQ(c->public_origin, "https://h");
  ASSERT_EQ(c->trusted_proxies.size(), 2u);
  EXPECT_EQ(c->trusted_proxies[0].addr.to_string(), "10.1.2.3");
  EXPECT_EQ(c->trusted_proxies[0].prefix_len, 8);
  EXPECT_EQ(c->trusted_proxies[1].prefix_len, 128);
}

TEST_F(Args, DefaultsComeFromTheEnvironment) {
  ScopedEnv cwd_web{"KAVO_WEB_ROOT", web.c_str()};
  auto c = parse({});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->listen.to_string(), "127.0.0.1:17373");
  EXPECT_EQ(c->app_data_dir, "/data");
  EXPECT_EQ(c->web_root, web);
  {
    ScopedEnv no_data{"KAVO_APP_DATA_DIR", nullptr};
    ScopedEnv xdg{"XDG_DATA_HOME", ""};
    EXPECT_EQ(parse({})->app_data_dir, "app.kavo.ide");
  }
  {
    ScopedEnv bad{"KAVO_WEB_ROOT", (dir / "none").c_str()};
    EXPECT_EQ(parse({}).error(), "KAVO_WEB_ROOT does not contain an index.html: " + dir / "none");
  }
}

// An empty KAVO_WEB_ROOT would name the working folder, served to anyone:
// it counts as unset, and the working folder holds no client here.
TEST_F(Args, AnEmptyWebRootVariableCountsAsUnset) {
  ScopedEnv empty{"KAVO_WEB_ROOT", ""};
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  infrastructure::testing::spit(dir / "index.html", "secret folder");
  auto c = parse({});
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(),
            "web assets not found: build the web client for browsers with `make frontend-dist-web` "
            "(`make run` builds it too) or pass --web-root PATH");
}

// The client's builds name themselves in a meta tag: only the web one (or a
// page naming none) is served, however the folder was found.
TEST_F(Args, AWebRootHoldingAnotherBuildOfTheClientIsRefused) {
  struct Case {
    const char* build;  // null: no tag
    bool served;
  };
  const Case cases[] = {{"web", true}, {nullptr, true}, {"desktop", false}, {"test", false}};
  const auto cwd = std::filesystem::current_path();
  for (const Case& c : cases) {
    const std::string folder = dir / "frontend/dist-web";
    const std::string tag =
        c.build ? std::string(R"(<meta name="kavo-build" content=")") + c.build + "\">" : "";
    infrastructure::testing::spit(folder + "/index.html",
                                  "<!doctype html><html><head>" + tag + "</head></html>");
    const std::string label = c.build ? c.build : "none";
    EXPECT_EQ(web_client_build(folder), c.build ? std::optional<std::string>(c.build) : std::nullopt);
    const std::string refusal = " holds the " + label +
                                " build of the web client, which browsers cannot use: build the web "
                                "client for browsers with `make frontend-dist-web` (`make run` "
                                "builds it too), and serve frontend/dist-web";
    auto named = parse({"--web-root", folder});
    EXPECT_EQ(named ? "served" : named.error(), c.served ? "served" : "--web-root " + folder + refusal);
    {
      ScopedEnv variable{"KAVO_WEB_ROOT", folder.c_str()};
      auto set = parse({});
      EXPECT_EQ(set ? "served" : set.error(), c.served ? "served" : "KAVO_WEB_ROOT " + folder + refusal);
    }
    // Found in the working folder's checkout.
    std::filesystem::current_path(dir.path());
    auto found = parse({});
    std::filesystem::current_path(cwd);
    if (c.served) {
      EXPECT_TRUE(found && std::filesystem::equivalent(found->web_root, folder)) << label;
    } else {
      EXPECT_FALSE(found) << label;
    }
  }
}

TEST(TrustedProxyParse, Table) {
  struct Case {
    std::string text;
    std::string error;
    std::string addr{};
    int prefix = 0;
  };
  const Case cases[] = {
      {"10.0.0.0/33", "invalid --trusted-proxy CIDR prefix: 10.0.0.0/33"},
      {"::1/129", "invalid --trusted-proxy CIDR prefix: ::1/129"},
      {"10.0.0.0/", "invalid --trusted-proxy CIDR prefix: 10.0.0.0/"},
      {"10.0.0.0/-1", "invalid --trusted-proxy CIDR prefix: 10.0.0.0/-1"},
      {"10.0.0.0/8/8", "invalid --trusted-proxy CIDR prefix: 10.0.0.0/8/8"},
      {"10.0.0.0/+", "invalid --trusted-proxy CIDR prefix: 10.0.0.0/+"},
      {"10.0.0.300/8", "invalid --trusted-proxy address: 10.0.0.300/8"},
      {"proxy", "invalid --trusted-proxy address: proxy"},
      {"10.0.0.0/+8", "", "10.0.0.0", 8},
      {"10.1.2.3/8", "", "10.1.2.3", 8},
      {"10.0.0.1", "", "10.0.0.1", 32},
      {"::1", "", "::1", 128},
  };
  for (const auto& c : cases) {
    auto p = TrustedProxy::parse(c.text);
    if (!c.error.empty()) {
      EXPECT_EQ(p ? std::string("accepted") : p.error(), c.error);
      continue;
    }
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->addr.to_string(), c.addr);
    EXPECT_EQ(p->prefix_len, c.prefix);
  }
}

TEST(Validate, Table) {
  const std::string remote_bind =
      "non-loopback remote bind requires --trusted-proxy <proxy-ip-or-cidr>; add the IP address "
      "or CIDR of the reverse proxy that connects to this server";
  EXPECT_EQ(remote_bind.size(), 146u);
  struct Case {
    std::string listen;
    std::optional<std::string> origin;
    bool allow, trust, proxy;
    std::string error;
  };
  const Case cases[] = {
      {"0.0.0.0:17373", {}, false, false, false,
       "refusing non-loopback bind without --allow-remote and HTTPS proxy config"},
      {"0.0.0.0:17373", "https://h", true, true, false, remote_bind},
      {"0.0.0.0:17373", "https://h", true, true, true, ""},
      {"127.0.0.1:17373", "https://h", true, true, false, ""},
      {"[::1]:17373", {}, false, false, false, ""},
      {"[::ffff:127.0.0.1]:17373", {}, false, false, false,
       "refusing non-loopback bind without --allow-remote and HTTPS proxy config"},
      {"127.0.0.1:1", "http://h", false, false, false, ""},
      {"127.0.0.1:1", "http://h", true, true, false, "--allow-remote requires an HTTPS public origin"},
      {"127.0.0.1:1", "HTTPS://h", false, false, false, "--public-origin must be an HTTP(S) origin"},
      {"127.0.0.1:1", "", false, false, false, "--public-origin must be an HTTP(S) origin"},
      {"127.0.0.1:1", "https://", false, false, false, "--public-origin must not end with '/'"},
      {"127.0.0.1:1", "https://*/", false, false, false,
       "--public-origin must be exact, not a wildcard"},
      {"0.0.0.0:1", "ftp://h", false, false, false, "--public-origin must be an HTTP(S) origin"},
      {"127.0.0.1:1", {}, true, true, false, "--allow-remote requires --public-origin https://..."},
      {"127.0.0.1:1", "https://h", true, false, false, "--allow-remote requires --trust-reverse-proxy"},
  };
  for (const auto& c : cases) {
    ServerConfig config;
    config.listen = *SocketAddress::parse(c.listen);
    config.public_origin = c.origin;
    config.allow_remote = c.allow;
    config.trust_reverse_proxy = c.trust;
    if (c.proxy) config.trusted_proxies.push_back(*TrustedProxy::parse("10.0.0.0/8"));
    auto v = config.validate();
    EXPECT_EQ(v ? std::string() : v.error(), c.error) << c.listen << " " << c.origin.value_or("");
  }
}

}  // namespace
}  // namespace kavo::web_server
