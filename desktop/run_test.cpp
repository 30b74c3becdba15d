// The modes of the executable, through the executable itself.
#include "desktop/run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "desktop/single_instance.hpp"
#include "domain/ports/conversation_log.hpp"
#include "infrastructure/testing/temp_dir.hpp"

extern char** environ;

namespace kavo::desktop {
namespace {

struct Outcome {
  int exit_code = -1;
  std::string err;
};

// Runs kavo without a display (or with the one `env` sets), its standard
// output discarded.
Outcome run_kavo(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv{"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(KAVO_EXE);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  Outcome out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    out.err.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  if (spawned != 0) return out;
  int status = 0;
  waitpid(pid, &status, 0);
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(Modes, TheFirstArgumentPicksTheMode) {
  const std::string no_display =
      "kavo: no display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
      "Start the window under a virtual X server with `xvfb-run -a kavo`, or run the remote-access "
      "server with `kavo --serve`.\n";
  const std::string no_server = "kavo --serve: the remote-access server is not built yet\n";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  const std::vector<Case> cases{
      {{}, 1, no_display},
      {{"--automation"}, 1, no_display},
      {{"Mcp-server"}, 1, no_display},
      {{"mcp-serve"}, 1, no_display},
      {{"./mcp-server"}, 1, no_display},
      {{"--serve-x"}, 1, no_display},
      {{"x", "mcp-server"}, 1, no_display},
      {{"--SERVE"}, 1, no_display},
      {{"--serve"}, 1, no_server},
      {{"--serve", "--listen", "127.0.0.1:0"}, 1, no_server},
  };
  for (const Case& c : cases) {
    const Outcome out = run_kavo(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(out.exit_code, c.exit_code) << shown;
    EXPECT_EQ(out.err, c.err) << shown;
  }
  // The bridge mode is the bridge's: it speaks for itself on standard error.
  const Outcome bridge = run_kavo({"mcp-server"});
  EXPECT_NE(bridge.exit_code, 0);
  EXPECT_TRUE(bridge.err.starts_with("kavo mcp-server: ")) << bridge.err;
}

TEST(Modes, ASecondKavoOnTheSameDataFolderIsRefusedBeforeAnyWindow) {
  infrastructure::testing::TempDir home;
  const std::string data = home / "app.kavo.ide";
  auto running = claim_data_folder(data);
  ASSERT_TRUE(running) << running.error();
  // The display is never opened: the refusal comes first.
  const Outcome out = run_kavo({}, {"DISPLAY=:kavo-test-none", "XDG_DATA_HOME=" + home.path()});
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.err.substr(0, out.err.find('\n')),
            "kavo: another Kavo (pid " + std::to_string(::getpid()) +
                ") is running on the data folder " + data + "; use its window, or close it first")
      << out.err;
  const std::string log = infrastructure::testing::slurp(data + "/logs/kavo.log");
  EXPECT_NE(log.find("[startup] refused: kavo: another Kavo (pid "), std::string::npos) << log;
}

}  // namespace
}  // namespace kavo::desktop
