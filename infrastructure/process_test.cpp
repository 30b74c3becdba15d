#include "infrastructure/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include "infrastructure/testing.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure {
namespace {

using domain::SpawnSpec;
using testing::testdata;

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

SpawnSpec shell(std::string script, std::string cwd = "/", domain::EnvPairs env = {}) {
  return testing::command("sh", {"-c", std::move(script)}, std::move(cwd), std::move(env));
}

TEST(LocalProcessSpawner, RunsToTheEndAndCapturesWhatTheChildWrote) {
  const std::string here = std::filesystem::current_path().string();
  ::setenv("KAVO_TEST_KEPT", "kept", 1);
  ::setenv("KAVO_TEST_REPLACED", "inherited", 1);
  struct Case {
    const char* name;
    SpawnSpec spec;
    std::optional<std::int32_t> code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"exit code", shell("echo out; echo err >&2; exit 3"), 3, "out\n", "err\n"},
      {"signal leaves no code", shell("kill -9 $$"), std::nullopt, "", ""},
      {"raw bytes untrimmed", shell("printf ' a\\0b '"), 0, std::string(" a\0b ", 5), ""},
      {"root folder means our own folder", shell("pwd"), 0, here + "\n", ""},
      {"any other folder is used", shell("pwd", "/usr"), 0, "/usr\n", ""},
      {"pairs override, the rest is inherited",
       shell("echo $KAVO_TEST_KEPT $KAVO_TEST_REPLACED $KAVO_TEST_NEW", "/",
             {{"KAVO_TEST_REPLACED", "first"},
              {"KAVO_TEST_NEW", "new"},
              {"KAVO_TEST_REPLACED", "second"}}),
       0, "kept second new\n", ""},
      {"program with a slash, arguments unsplit", testing::command(testdata("version.sh"), {"0"}),
       0, "fake-cli 1.2.3\n", ""},
      {"arguments are not expanded", testing::command("printf", {"%s|", "$HOME *", "a b"}), 0,
       "$HOME *|a b|", ""},
  };
  LocalProcessSpawner runner;
  for (const auto& c : cases) {
    auto out = runner.run(c.spec);
    ASSERT_TRUE(out) << c.name << ": " << out.error().message();
    EXPECT_EQ(out->status.code, c.code) << c.name;
    EXPECT_EQ(text(out->stdout_bytes), c.out) << c.name;
    EXPECT_EQ(text(out->stderr_bytes), c.err) << c.name;
  }
}

TEST(LocalProcessSpawner, DrainsMoreThanAPipeHolds) {
  LocalProcessSpawner runner;
  auto out = runner.run(testing::command(testdata("big_stderr.sh")));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status.code, 0);
  EXPECT_EQ(out->stderr_bytes.size(), 1048576u);
  EXPECT_EQ(text(out->stdout_bytes), "done\n");
}

TEST(LocalProcessSpawner, KeepsOnlyTheHeadOfAFlood) {
  LocalProcessSpawner runner;
  auto out = runner.run_with_deadline(testing::command(testdata("big_stderr.sh")),
                                      std::chrono::seconds(60), 4096);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->has_value());
  EXPECT_EQ((*out)->status.code, 0);
  EXPECT_EQ((*out)->stderr_bytes, std::vector<std::uint8_t>(4096, 'e'));
  EXPECT_EQ(text((*out)->stdout_bytes), "done\n");
}

TEST(LocalProcessSpawner, ReportsWhatCannotStart) {
  const struct {
    SpawnSpec spec;
    std::string message;
  } cases[] = {
      {testing::command("kavo-no-such-program"),
       "process spawn failed: kavo-no-such-program: No such file or directory"},
      {testing::command("/nonexistent/tool"),
       "process spawn failed: /nonexistent/tool: No such file or directory"},
      {testing::command("true", {}, "/nonexistent-folder"),
       "process spawn failed: true: No such file or directory"},
      {testing::command(testdata("testing.hpp-not-there")),
       "process spawn failed: " + testdata("testing.hpp-not-there") +
           ": No such file or directory"},
  };
  LocalProcessSpawner runner;
  for (const auto& c : cases) {
    auto out = runner.run(c.spec);
    ASSERT_FALSE(out) << c.spec.program;
    EXPECT_EQ(out.error().message(), c.message);
  }
}

TEST(LocalProcessSpawner, IgnoresTheSandboxPlan) {
  // A plan that would refuse every read: the runner starts children
  // unconfined whatever the spec carries.
  SpawnSpec spec = shell("cat /etc/hostname >/dev/null && echo read");
  spec.sandbox = domain::SandboxPlan{};
  spec.sandbox->posture = domain::Posture::Deny;
  spec.sandbox->handled = {domain::PathAccess::kRead};
  LocalProcessSpawner runner;
  auto out = runner.run(spec);
  ASSERT_TRUE(out);
  EXPECT_EQ(text(out->stdout_bytes), "read\n");
}

TEST(LocalProcessSpawner, DeadlineKillsTheWholeGroupAndReapsIt) {
  const auto before = testing::own_children();
  const std::string pid_file =
      std::filesystem::temp_directory_path() / ("kavo-sleeper-" + std::to_string(::getpid()));
  LocalProcessSpawner runner;
  auto out = runner.run_with_deadline(testing::command(testdata("sleeper.sh"), {pid_file}),
                                      std::chrono::milliseconds(300));
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->has_value());
  const std::string grandchild = testing::read_file(pid_file);
  std::filesystem::remove(pid_file);
  ASSERT_FALSE(grandchild.empty());
  EXPECT_TRUE(testing::process_ends(std::stoi(grandchild)));
  // The child itself was reaped: no child of ours is left to wait for.
  // An earlier case of this process may have made it the subreaper, so the
  // killed grandchild can be ours to reap: only the child itself counts.
  auto left = testing::own_children();
  left.erase(std::stoi(grandchild));
  EXPECT_TRUE(std::ranges::includes(before, left));
}

// A Kavo killed while it waits for a run: the run's program ends with it
// instead of living on under init.
TEST(LocalProcessSpawner, TheProgramEndsWithTheProcessThatRunsIt) {
  testing::TempDir dir;
  const std::string pid_file = dir / "pid";
  const pid_t kavo = ::fork();
  ASSERT_GE(kavo, 0);
  if (kavo == 0) {
    LocalProcessSpawner runner;
    (void)runner.run(shell("echo $$ > " + pid_file + ".tmp && mv " + pid_file + ".tmp " + pid_file +
                           " && exec sleep 60"));
    ::_exit(0);
  }
  std::string program;
  for (int i = 0; i < 3000 && program.empty(); ++i) {
    program = testing::read_file(pid_file);
    if (program.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(kavo, SIGKILL);
  ::waitpid(kavo, nullptr, 0);
  ASSERT_FALSE(program.empty()) << "the run never started";
  EXPECT_TRUE(testing::process_ends(std::stoi(program)));
}

TEST(LocalProcessSpawner, DeadlineLeavesAQuickChildAlone) {
  LocalProcessSpawner runner;
  auto out = runner.run_with_deadline(testing::command(testdata("version.sh"), {"4"}),
                                      std::chrono::seconds(30));
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->has_value());
  EXPECT_EQ((*out)->status.code, 4);
}

}  // namespace
}  // namespace kavo::infrastructure
