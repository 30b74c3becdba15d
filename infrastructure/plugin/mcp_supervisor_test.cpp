// The supervisor with real child processes: a small shell script stands in
// for a plugin's MCP server and records each start in a file.
#include "infrastructure/plugin/mcp_supervisor.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/invariant.hpp"
#include "domain/testing/process_limit.hpp"
#include "infrastructure/testing/eventually.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure::plugin {
namespace {

using domain::PluginMcpServerSpec;
using domain::PluginMcpStatus;
using testing::eventually;
using testing::exists;
using testing::slurp;
using testing::TempDir;

const std::string kScript =
    // Absolute: the servers run in folders of their own, and a cached build
    // may name this file relative to where the tests start.
    std::filesystem::absolute(std::filesystem::path(__FILE__).parent_path() /
                              "testdata/fake_mcp_server.sh")
        .string();

domain::PluginId id_of(const char* text) {
  auto id = domain::PluginId::create(text);
  KAVO_INVARIANT(id.has_value(), "test plugin id is valid");
  return *id;
}

std::vector<std::string> start_lines(const std::string& record) {
  std::vector<std::string> out;
  std::istringstream in(slurp(record));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("start ")) out.push_back(line);
  return out;
}

pid_t pid_in(const std::string& line) {
  const std::size_t at = line.find("pid=");
  return static_cast<pid_t>(std::atoi(line.c_str() + at + 4));
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

class Supervisor : public ::testing::Test {
 protected:
  PluginMcpServerSpec spec(const std::string& key, const std::string& arg = "",
                           const std::string& mode = "") {
    PluginMcpServerSpec s;
    s.key = key;
    s.command = "sh";
    s.args = {kScript, record(key), arg, mode};
    s.cwd = tmp.path();
    s.transport = "stdio";
    return s;
  }
  std::string record(const std::string& key) {
    std::string name = key;
    for (char& c : name)
      if (c == ':') c = '_';
    return tmp / (name + ".log");
  }
  // The pid of the one start recorded for `key`.
  pid_t started_once(const std::string& key) {
    EXPECT_TRUE(eventually([&] { return !start_lines(record(key)).empty(); })) << key;
    const auto lines = start_lines(record(key));
    EXPECT_EQ(lines.size(), 1u) << key;
    return lines.empty() ? -1 : pid_in(lines[0]);
  }

  TempDir tmp;
  ExternalMcpPluginSupervisor supervisor;
};

TEST_F(Supervisor, StartsOnceKeepsRunningWhenOnlyArgumentsChangeAndStopsTheUnwanted) {
  const auto first = supervisor.reconcile({spec("plugin:acme:a")});
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->statuses, (std::vector<PluginMcpStatus>{{"plugin:acme:a", true, {}}}));
  const pid_t pid = started_once("plugin:acme:a");
  EXPECT_TRUE(alive(pid));

  auto changed = spec("plugin:acme:a", "other argument");
  EXPECT_EQ(
      supervisor.reconcile({changed, changed})->statuses,
      (std::vector<PluginMcpStatus>{{"plugin:acme:a", true, {}}, {"plugin:acme:a", true, {}}}));
  EXPECT_EQ(started_once("plugin:acme:a"), pid);

  EXPECT_EQ(supervisor.reconcile({})->statuses, std::vector<PluginMcpStatus>());
  EXPECT_FALSE(alive(pid));  // killed and reaped
}

TEST_F(Supervisor, ChildGetsTheMergedEnvironmentLiteralArgumentsAndThreePipes) {
  ::setenv("KAVO_INHERITED", "yes", 1);
  auto s = spec("plugin:acme:env", "a b; $(touch pwned)");
  s.env = {{"FAKE_MARK", "one"}, {"HOME", "/custom"}, {"FAKE_MARK", "two"}};
  ASSERT_TRUE(supervisor.reconcile({s}).has_value());
  started_once("plugin:acme:env");
  ::unsetenv("KAVO_INHERITED");
  const std::string line = start_lines(record("plugin:acme:env")).front();
  EXPECT_TRUE(
      line.ends_with(" mark=two home=/custom inherited=yes pipes=yes arg=a b; $(touch pwned)"))
      << line;
  EXPECT_FALSE(exists(tmp / "pwned"));
}

TEST_F(Supervisor, StopPluginStopsOnlyThatPluginsServers) {
  const std::vector<std::string> keys = {"plugin:acme:a", "plugin:acme:b", "plugin:acme.tools:a"};
  std::vector<PluginMcpServerSpec> specs;
  for (const auto& k : keys) specs.push_back(spec(k));
  ASSERT_TRUE(supervisor.reconcile(specs).has_value());
  std::vector<pid_t> pids;
  for (const auto& k : keys) pids.push_back(started_once(k));

  EXPECT_TRUE(supervisor.stop_plugin(id_of("acme")).has_value());
  EXPECT_TRUE(supervisor.stop_plugin(id_of("nobody")).has_value());
  EXPECT_FALSE(alive(pids[0]));
  EXPECT_FALSE(alive(pids[1]));
  EXPECT_TRUE(alive(pids[2]));

  // The stopped ones are missing now and start again.
  ASSERT_TRUE(supervisor.reconcile(specs).has_value());
  EXPECT_TRUE(eventually([&] { return start_lines(record(keys[0])).size() == 2; }));
  EXPECT_EQ(started_once(keys[2]), pids[2]);
}

TEST_F(Supervisor, StartFailuresAreReportedPerServer) {
  auto capitals = spec("plugin:acme:caps");
  capitals.transport = "STDIO";
  auto missing = spec("plugin:acme:missing");
  missing.command = "/nonexistent/server";
  auto unlisted = spec("plugin:acme:unlisted");
  unlisted.command = "kavo-no-such-program";
  auto no_folder = spec("plugin:acme:nofolder");
  no_folder.cwd = tmp / "gone";

  const auto r =
      supervisor.reconcile({capitals, missing, unlisted, no_folder, spec("plugin:ok:x")});
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->statuses.size(), 5u);
  EXPECT_EQ(r->statuses[0], (PluginMcpStatus{"plugin:acme:caps", false,
                                             "plugin MCP error: unsupported plugin MCP "
                                             "transport: STDIO"}));
  for (std::size_t i = 1; i < 4; ++i) {
    SCOPED_TRACE(r->statuses[i].key);
    EXPECT_FALSE(r->statuses[i].running);
    ASSERT_TRUE(r->statuses[i].error.has_value());
    EXPECT_TRUE(r->statuses[i].error->starts_with("plugin MCP error: ")) << *r->statuses[i].error;
  }
  EXPECT_EQ(r->statuses[4], (PluginMcpStatus{"plugin:ok:x", true, {}}));
  EXPECT_FALSE(exists(record("plugin:acme:caps")));
}

// At the user's process limit a started server whose output no thread can
// drain is stopped and reported; nothing of it is left and the process goes
// on. In a child: as root it first becomes a user no other process runs as,
// allowed itself and the server, so that the drain is what is refused;
// otherwise nothing more is allowed and the start itself is refused.
TEST_F(Supervisor, AServerWithoutADrainThreadIsStoppedAndReported) {
  // Where the user the child becomes may go: it cannot enter the test's
  // folder.
  auto s = spec("plugin:acme:limited");
  s.args[1] = "/dev/null";
  s.cwd = "/";
  const std::string said = domain::testing::answer_at_the_process_limit(61743, 2, [&] {
    StdioExternalMcpServerBridge bridge;
    const auto started = bridge.start(s);
    errno = 0;
    const bool no_child = ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
    return fmt::format("{} | no_child={}", started ? "started" : started.error().message(),
                       no_child);
  });
  if (::geteuid() == 0)
    EXPECT_EQ(said,
              "plugin MCP error: no thread to read the server's output: Resource temporarily "
              "unavailable | no_child=true");
  else
    EXPECT_EQ(said,
              "plugin MCP error: Resource temporarily unavailable (os error 11) | no_child=true");
}

TEST_F(Supervisor, AServerThatEndedIsStartedAgain) {
  const auto s = spec("plugin:acme:brief", "", "exit");
  ASSERT_TRUE(supervisor.reconcile({s}).has_value());
  EXPECT_TRUE(eventually([&] {
    EXPECT_TRUE(supervisor.reconcile({s})->statuses.front().running);
    return start_lines(record(s.key)).size() >= 2;
  }));
}

// Someone else (the orphan sweep) reaped the server before the supervisor
// looked: it has ended all the same, and is started again.
TEST_F(Supervisor, AServerReapedElsewhereIsStartedAgain) {
  const auto s = spec("plugin:acme:swept", "", "exit");
  ASSERT_TRUE(supervisor.reconcile({s}).has_value());
  const pid_t pid = started_once(s.key);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(supervisor.reconcile({s}).has_value());
  EXPECT_TRUE(eventually([&] { return start_lines(record(s.key)).size() == 2; }));
}

TEST_F(Supervisor, ATalkativeServerIsNotBlockedByItsPipes) {
  const auto s = spec("plugin:acme:loud", "", "flood");
  ASSERT_TRUE(supervisor.reconcile({s}).has_value());
  EXPECT_TRUE(
      eventually([&] { return slurp(record(s.key)).find("flooded") != std::string::npos; }));
}

TEST_F(Supervisor, DestroyingTheSupervisorStopsItsServers) {
  pid_t pid = -1;
  {
    ExternalMcpPluginSupervisor own;
    ASSERT_TRUE(own.reconcile({spec("plugin:acme:a")}).has_value());
    pid = started_once("plugin:acme:a");
    EXPECT_TRUE(alive(pid));
  }
  EXPECT_FALSE(alive(pid));
}

// Gone, or a zombie whose threads are all gone too: one that still has
// threads exiting holds its files, a listening socket among them.
bool ended_now(pid_t pid) {
  const std::string status = slurp("/proc/" + std::to_string(pid) + "/status");
  if (status.empty()) return true;
  return status.find("\nState:\tZ") != std::string::npos &&
         status.find("\nThreads:\t1\n") != std::string::npos;
}

// The usual forms of a plugin's server: a shell (or `npx`) that runs the
// server without exec, here with a helper that left its group as well.
TEST_F(Supervisor, AWrappedServerEndsWithAllItStartedBeforeTheStopAnswers) {
  using Own = std::unique_ptr<ExternalMcpPluginSupervisor>;
  struct Case {
    std::string name;
    std::function<void(Own&)> stop;
  };
  const Case cases[] = {
      {"stop_plugin", [](Own& s) { EXPECT_TRUE(s->stop_plugin(id_of("acme"))); }},
      {"reconcile without it", [](Own& s) { EXPECT_TRUE(s->reconcile({})); }},
      // As at the application's exit.
      {"the supervisor's end", [](Own& s) { s.reset(); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = "plugin:acme:s" + std::to_string(++n);
    const std::string helper = record(key) + ".helper";
    PluginMcpServerSpec wrapped = spec(key);
    wrapped.args = {"-c", "setsid sleep 600 & echo $! > '" + helper + "'; sh '" + kScript + "' '" +
                              record(key) + "'; echo after"};
    Own own = std::make_unique<ExternalMcpPluginSupervisor>();
    ASSERT_TRUE(own->reconcile({wrapped}));
    const pid_t server = started_once(key);
    ASSERT_TRUE(eventually([&] { return !slurp(helper).empty(); }));
    const pid_t stray = std::atoi(slurp(helper).c_str());
    ASSERT_FALSE(ended_now(server));
    ASSERT_FALSE(ended_now(stray));

    c.stop(own);
    EXPECT_TRUE(ended_now(server)) << "the wrapped server runs on";
    EXPECT_TRUE(ended_now(stray)) << "what it started runs on";
  }
}

// Counts starts; each start takes a while, so that overlapping calls
// would both find the key missing.
class SlowBridge final : public ExternalMcpServerBridge {
 public:
  struct Handle final : ExternalMcpServerHandle {
    Result<void, domain::PluginMcpError> stop() override { return {}; }
    bool has_ended() override { return false; }
  };
  Result<std::unique_ptr<ExternalMcpServerHandle>, domain::PluginMcpError> start(
      const PluginMcpServerSpec&) override {
    ++starts;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::unique_ptr<ExternalMcpServerHandle>(std::make_unique<Handle>());
  }
  std::atomic<int> starts{0};
};

TEST(SupervisorCalls, ConcurrentReconcilesStartAKeyOnce) {
  auto bridge = std::make_shared<SlowBridge>();
  ExternalMcpPluginSupervisor supervisor(bridge);
  PluginMcpServerSpec s;
  s.key = "plugin:acme:a";
  s.transport = "stdio";
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) callers.emplace_back([&] { (void)supervisor.reconcile({s}); });
  for (auto& t : callers) t.join();
  EXPECT_EQ(bridge->starts.load(), 1);
}

}  // namespace
}  // namespace kavo::infrastructure::plugin
