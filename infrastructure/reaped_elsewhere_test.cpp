// The runners that poll for their child's end, over a real child that
// someone else (the orphan sweep, here the test) reaps before the runner
// waits for it: the runner sees it ended, its status lost, and never spins.
#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "infrastructure/process.hpp"
#include "infrastructure/session/process.hpp"
#include "infrastructure/testing.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure {
namespace {

// The handler holds the thread the signal lands on until released, so a
// runner is caught wherever it is once its child has started.
int held_pipe[2] = {-1, -1};
int release_pipe[2] = {-1, -1};

void hold_here(int) {
  const char byte = 1;
  (void)!::write(held_pipe[1], &byte, 1);
  char got = 0;
  while (::read(release_pipe[0], &got, 1) < 0 && errno == EINTR) {
  }
}

std::string status_of(const domain::ExitStatus& s) {
  return fmt::format("code={} lost={}", s.code ? std::to_string(*s.code) : "none", s.lost);
}

TEST(ReapedElsewhere, ARunnerSeesItsChildEndedWithItsStatusLost) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& script)> run;
    std::string expected;
  };
  const Case cases[] = {
      {"one-shot run",
       [](const std::string& script) {
         auto out = LocalProcessSpawner().run(testing::command("/bin/sh", {"-c", script}));
         if (!out) return out.error().message();
         return status_of(out->status) + " out=" +
                std::string(out->stdout_bytes.begin(), out->stdout_bytes.end());
       },
       "code=none lost=true out=done\n"},
      {"agent turn",
       [](const std::string& script) {
         SpawnLine line;
         line.program = "/bin/sh";
         line.args = {"-c", script};
         auto run = run_child(line, ChildOptions{}, nullptr);
         if (!run) return run.error().message();
         std::string lines;
         for (const auto& l : run->lines) lines += l + ";";
         return status_of(run->status) + " text=" + run->status_text + " lines=" + lines;
       },
       "code=none lost=true text=exit status lost lines=done;"},
  };
  ASSERT_EQ(::pipe2(held_pipe, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(release_pipe, O_CLOEXEC), 0);
  struct sigaction hold {};
  hold.sa_handler = hold_here;
  sigemptyset(&hold.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGUSR2, &hold, &before), 0);

  for (const Case& c : cases) {
    testing::TempDir dir;
    const std::string pid_file = dir / "pid", gate = dir / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // Tells its pid, waits at the gate, then ends with 3.
    const std::string script =
        fmt::format("echo $$ > {0}.new && mv {0}.new {0}; read x < {1}; echo done; exit 3",
                    pid_file, gate);
    std::atomic<pid_t> runner_tid = 0;
    std::string result;
    std::thread runner([&] {
      runner_tid = static_cast<pid_t>(::syscall(SYS_gettid));
      result = c.run(script);
    });
    while (!testing::exists(pid_file)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const pid_t child = std::stoi(testing::slurp(pid_file));

    ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), runner_tid.load(), SIGUSR2), 0) << c.name;
    char byte = 0;
    ASSERT_EQ(::read(held_pipe[0], &byte, 1), 1);
    const int open_gate = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(open_gate, 0);
    ASSERT_EQ(::write(open_gate, "\n", 1), 1);
    ::close(open_gate);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child) << c.name;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << c.name;
    ASSERT_EQ(::write(release_pipe[1], &byte, 1), 1);
    // A runner that spins on the reaped child never returns: the test's
    // timeout ends it.
    runner.join();
    EXPECT_EQ(result, c.expected) << c.name;
  }
  ::sigaction(SIGUSR2, &before, nullptr);
  for (int fd : {held_pipe[0], held_pipe[1], release_pipe[0], release_pipe[1]}) ::close(fd);
}

}  // namespace
}  // namespace kavo::infrastructure
