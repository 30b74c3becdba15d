#include "desktop/embedded_server.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "backend/core/backend_core.hpp"
#include "infrastructure/testing/scoped_env.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::desktop {
namespace {

using backend::dto::EmbeddedServerStatusDto;
using backend::dto::ServerExposureSettingsDto;
using infrastructure::testing::ScopedEnv;
using infrastructure::testing::TempDir;

struct Controller : ::testing::Test {
  TempDir dir;
  ScopedEnv web{"KAVO_WEB_ROOT", (dir / "web").c_str()};
  std::shared_ptr<backend::core::BackendCore> core;
  std::shared_ptr<EmbeddedServerController> controller;

  void SetUp() override {
    infrastructure::testing::spit(dir / "web/index.html", "<p>kavo</p>");
    backend::core::CoreSettings settings;
    settings.env.home = dir / "home";
    settings.env.xdg_runtime_dir = dir / "run";
    settings.env.tmpdir = dir / "tmp";
    core = backend::core::BackendCore::build(dir / "data", settings);
    controller = EmbeddedServerController::with_resource_dir(dir / "data", std::nullopt);
    save_port(0);
  }
  void save_port(std::uint16_t port, bool auto_start = false) {
    ServerExposureSettingsDto s;
    s.port = port;
    s.auto_start = auto_start;
    ASSERT_TRUE(controller->settings().write(s));
  }
};

TEST_F(Controller, StartsOnceStopsAndIssuesCodesOnlyWhileRunning) {
  EXPECT_EQ(controller->generate_pairing_code().error().code, "UNAVAILABLE");
  auto started = controller->start(core);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(started->state, "running");
  ASSERT_TRUE(started->local_url);
  EXPECT_TRUE(started->local_url->starts_with("http://127.0.0.1:"));
  EXPECT_NE(*started->local_url, "http://127.0.0.1:0");
  EXPECT_EQ(started->upstream_url, std::nullopt);
  EXPECT_EQ(*controller->start(core), *started);
  auto code = controller->generate_pairing_code();
  ASSERT_TRUE(code);
  EXPECT_EQ(code->code.size(), 8u);
  EXPECT_EQ(code->ttl_seconds, 600u);
  auto stopped = controller->stop();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, (EmbeddedServerStatusDto{"stopped", {}, {}, {}, {}}));
  EXPECT_EQ(*controller->stop(), *stopped);
  EXPECT_EQ(controller->generate_pairing_code().error().code, "UNAVAILABLE");
}

TEST_F(Controller, APortInUseFailsAndAStopClearsIt) {
  const int held = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(held, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(held, reinterpret_cast<sockaddr*>(&a), &len);
  save_port(ntohs(a.sin_port));
  auto failed = controller->start(core);
  ::close(held);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "PORT_IN_USE");
  EXPECT_TRUE(failed.error().message.starts_with("failed to bind 127.0.0.1:")) << failed.error().message;
  EXPECT_EQ(controller->status().state, "failed");
  EXPECT_EQ(controller->status().error, failed.error());
  EXPECT_EQ(controller->stop()->state, "stopped");
  EXPECT_EQ(controller->status().error, std::nullopt);
}

// A stop while a start is held before its bind answers "stopped", and the
// start then stops what it brought up instead of reporting "running".
TEST_F(Controller, AStopDuringAStartWins) {
  std::promise<void> reached, release;
  auto released = release.get_future().share();
  controller->set_before_bind([&] {
    reached.set_value();
    released.wait();
  });
  auto start = std::async(std::launch::async, [&] { return controller->start(core); });
  reached.get_future().wait();
  EXPECT_EQ(controller->status().state, "starting");
  EXPECT_EQ(*controller->start(core), controller->status());
  EXPECT_EQ(controller->stop()->state, "stopped");
  release.set_value();
  auto outcome = start.get();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->state, "stopped");
  EXPECT_FALSE(controller->running());
  EXPECT_EQ(controller->status().state, "stopped");
}

TEST_F(Controller, AutoStartFollowsTheSettings) {
  auto off = controller->auto_start_if_enabled(core);
  ASSERT_TRUE(off);
  EXPECT_FALSE(*off);
  EXPECT_EQ(controller->status().state, "stopped");
  save_port(0, true);
  auto on = controller->auto_start_if_enabled(core);
  ASSERT_TRUE(on && *on);
  EXPECT_EQ((*on)->state, "running");
  (void)controller->stop();
  infrastructure::testing::spit(controller->settings_path(), "not json");
  EXPECT_FALSE(controller->auto_start_if_enabled(core));
  EXPECT_EQ(controller->status().state, "failed");
  EXPECT_EQ(controller->status().error->code, "INVALID");
}

// Settings Kavo cannot read are not guessed: neither a start nor the
// automatic one brings a server up on the default port.
TEST_F(Controller, UnreadableSettingsStartNoServer) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  save_port(0, true);
  const std::string folder = std::filesystem::path(controller->settings_path()).parent_path();
  ASSERT_EQ(::chmod(folder.c_str(), 0), 0);
  const auto refused = controller->settings().read();
  auto started = controller->start(core);
  auto automatic = controller->auto_start_if_enabled(core);
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "STORE");
  EXPECT_NE(refused.error().message.find(controller->settings_path()), std::string::npos)
      << refused.error().message;
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), refused.error());
  ASSERT_FALSE(automatic);
  EXPECT_EQ(automatic.error(), refused.error());
  EXPECT_FALSE(controller->running());
  EXPECT_EQ(controller->status().state, "failed");
}

// An empty KAVO_WEB_ROOT would name the working folder: it is passed over.
TEST_F(Controller, AnEmptyWebRootVariableIsPassedOver) {
  ScopedEnv empty{"KAVO_WEB_ROOT", ""};
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  infrastructure::testing::spit(dir / "index.html", "private");
  auto root = resolve_web_root(std::nullopt);
  std::filesystem::current_path(cwd);
  // A build may hold its own web/ beside the test program: that may answer,
  // the working folder never.
  if (root)
    EXPECT_NE(std::filesystem::path(*root), dir.path());
  else
    EXPECT_EQ(root.error().message,
              "web assets not found: build the web client for browsers with `make "
              "frontend-dist-web` (`make run` builds it too) or set KAVO_WEB_ROOT");
}

// The desktop build only runs inside the window: named as the web root, it
// is refused, and the start fails with that message rather than serve it.
TEST_F(Controller, TheDesktopBuildIsNeverServed) {
  infrastructure::testing::spit(dir / "web/index.html",
                                R"(<head><meta name="kavo-build" content="desktop"></head>)");
  const std::string refusal = "KAVO_WEB_ROOT " + dir / "web" +
                              " holds the desktop build of the web client, which browsers cannot "
                              "use: build the web client for browsers with `make frontend-dist-web` "
                              "(`make run` builds it too), and serve frontend/dist-web";
  auto root = resolve_web_root(std::nullopt);
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().message, refusal);
  auto started = controller->start(core);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, refusal);
  infrastructure::testing::spit(dir / "web/index.html",
                                R"(<head><meta name="kavo-build" content="web"></head>)");
  EXPECT_TRUE(resolve_web_root(std::nullopt));
}

TEST(StartErrorCode, Table) {
  EXPECT_EQ(start_error_code("failed to bind 127.0.0.1:1: Address already in use"), "PORT_IN_USE");
  EXPECT_EQ(start_error_code("os error 480"), "PORT_IN_USE");
  EXPECT_EQ(start_error_code("failed to bind: Permission denied"), "PROCESS");
}

}  // namespace
}  // namespace kavo::desktop
