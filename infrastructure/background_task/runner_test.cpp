#include "infrastructure/background_task/runner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "domain/testing/fake_clock.hpp"
#include "domain/testing/process_limit.hpp"
#include "domain/work/background_task.hpp"
#include "infrastructure/background_task/sink.hpp"
#include "infrastructure/background_task/tail.hpp"
#include "infrastructure/clock/system_clock.hpp"
#include "infrastructure/pty.hpp"
#include "infrastructure/store/background_task/store.hpp"
#include "infrastructure/testing.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using kavo::Result;
using kavo::domain::BackgroundTask;
using kavo::domain::BackgroundTaskCompletion;
using kavo::domain::BackgroundTaskResult;
using kavo::domain::BackgroundTaskSpec;
using kavo::domain::ByteChunk;
using kavo::domain::ExitStatus;
using kavo::domain::PtyError;
using kavo::domain::SessionId;
using kavo::domain::SpawnSpec;
using kavo::domain::TaskCancelled;
using kavo::domain::TaskExpired;
using kavo::domain::TaskFailure;
using kavo::domain::TaskId;
using kavo::domain::TaskSuccess;
using kavo::domain::testing::FakeClock;
using kavo::infrastructure::CommandBackgroundRunner;
using kavo::infrastructure::testing::command;

// What one scripted command does.
struct Script {
  // Ended before the watcher first looks; otherwise it runs until killed
  // or until `finish` is called.
  std::optional<ExitStatus> exit;
  std::string output;
  bool scrollback_fails = false;
  bool kill_fails = false;
  // The watcher's first look at the command waits until `open_gate`.
  bool gated = false;
};

Script exits(std::int32_t code) {
  Script s;
  s.exit = ExitStatus{code};
  return s;
}

class ScriptedPty final : public kavo::domain::PtyPort {
 public:
  void push(Script s) {
    std::lock_guard guard(mutex_);
    scripts_.push_back(std::move(s));
  }
  void fail_next_spawn() { fail_spawn_ = true; }
  void finish(SessionId id, ExitStatus status) {
    std::lock_guard guard(mutex_);
    sessions_[id].script.exit = status;
  }
  void open_gate() {
    {
      std::lock_guard guard(mutex_);
      gate_open_ = true;
    }
    gate_.notify_all();
  }
  bool killed(SessionId id) {
    std::lock_guard guard(mutex_);
    return sessions_[id].killed;
  }
  SessionId last_session() {
    std::lock_guard guard(mutex_);
    return last_;
  }
  std::pair<std::uint16_t, std::uint16_t> size() {
    std::lock_guard guard(mutex_);
    return size_;
  }

  Result<SessionId, PtyError> spawn(const SpawnSpec&, std::uint16_t rows,
                                    std::uint16_t cols) override {
    if (fail_spawn_.exchange(false)) return std::unexpected(PtyError::Spawn{"boom"});
    std::lock_guard guard(mutex_);
    last_ = SessionId::new_random();
    sessions_[last_].script = scripts_.front();
    scripts_.erase(scripts_.begin());
    size_ = {rows, cols};
    return last_;
  }
  Result<void, PtyError> write(SessionId, std::span<const std::uint8_t>) override { return {}; }
  Result<void, PtyError> resize(SessionId, std::uint16_t, std::uint16_t) override { return {}; }
  Result<std::unique_ptr<kavo::domain::Stream<ByteChunk>>, PtyError> subscribe_output(
      SessionId) override {
    return std::unexpected(PtyError::HandleNotFound{});
  }
  Result<ByteChunk, PtyError> scrollback(SessionId id) override {
    std::lock_guard guard(mutex_);
    const auto& s = sessions_[id].script;
    if (s.scrollback_fails) return std::unexpected(PtyError::HandleNotFound{});
    return ByteChunk(s.output.begin(), s.output.end());
  }
  Result<ExitStatus, PtyError> wait(SessionId) override {
    return std::unexpected(PtyError::HandleNotFound{});
  }
  Result<std::optional<ExitStatus>, PtyError> try_wait(SessionId id) override {
    std::unique_lock guard(mutex_);
    if (sessions_[id].script.gated) {
      gate_.wait(guard, [&] { return gate_open_; });
      sessions_[id].script.gated = false;
    }
    return sessions_[id].script.exit;
  }
  Result<ExitStatus, PtyError> kill(SessionId id) override {
    std::lock_guard guard(mutex_);
    auto& s = sessions_[id];
    s.killed = true;
    if (s.script.kill_fails) return std::unexpected(PtyError::HandleNotFound{});
    return s.script.exit.value_or(ExitStatus{std::nullopt});
  }

 private:
  struct Session {
    Script script;
    bool killed = false;
  };
  std::mutex mutex_;
  std::condition_variable gate_;
  bool gate_open_ = false;
  std::atomic<bool> fail_spawn_{false};
  std::vector<Script> scripts_;
  std::map<SessionId, Session> sessions_;
  SessionId last_;
  std::pair<std::uint16_t, std::uint16_t> size_{};
};

constexpr std::int64_t kNow = 5000;

BackgroundTaskSpec spec(TaskId id, std::optional<std::uint64_t> deadline = std::nullopt,
                        SpawnSpec cmd = command("build")) {
  BackgroundTaskSpec s;
  s.task_id = id;
  s.kind = kavo::domain::CommandTask{"build"};
  s.command = std::move(cmd);
  s.deadline_ms = deadline;
  return s;
}

class RunnerTest : public testing::Test {
 protected:
  std::shared_ptr<ScriptedPty> pty = std::make_shared<ScriptedPty>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kNow);
  std::optional<CommandBackgroundRunner> runner{std::in_place, pty, clock};
  std::unique_ptr<kavo::domain::CompletionStream> completions = runner->subscribe_completions();
};

TEST_F(RunnerTest, OutcomesOfScriptedCommands) {
  const std::string hello = "hello\r\n";
  struct Case {
    std::string name;
    Script script;
    std::optional<std::uint64_t> deadline;
    bool cancel = false;
    BackgroundTaskResult result;
    bool killed = true;
  } cases[] = {
      {"exit 0",
       {ExitStatus{0}, hello},
       std::nullopt,
       false,
       TaskSuccess{kNow, 0, "command completed successfully", hello, std::nullopt}},
      {"exit 3",
       {ExitStatus{3}, hello},
       std::nullopt,
       false,
       TaskFailure{kNow, 3, "command exited with code 3", hello, std::nullopt}},
      {"exit -2",
       {ExitStatus{-2}, ""},
       std::nullopt,
       false,
       TaskFailure{kNow, -2, "command exited with code -2", std::nullopt, std::nullopt}},
      {"signal",
       {ExitStatus{std::nullopt}, hello},
       std::nullopt,
       false,
       TaskFailure{kNow, std::nullopt, "command terminated without an exit code", hello,
                   std::nullopt}},
      {"kill fails",
       {ExitStatus{0}, hello, false, true},
       std::nullopt,
       false,
       TaskFailure{kNow, std::nullopt, "command terminated without an exit code", hello,
                   std::nullopt}},
      {"empty output",
       {ExitStatus{0}, ""},
       std::nullopt,
       false,
       TaskSuccess{kNow, 0, "command completed successfully", std::nullopt, std::nullopt}},
      {"no scrollback",
       {ExitStatus{0}, hello, true},
       std::nullopt,
       false,
       TaskSuccess{kNow, 0, "command completed successfully", std::nullopt, std::nullopt}},
      {"past deadline",
       {std::nullopt, hello},
       kNow - 1,
       false,
       TaskExpired{kNow, "deadline elapsed before completion"}},
      {"cancel while running",
       {std::nullopt, hello},
       std::nullopt,
       true,
       TaskCancelled{kNow, "cancelled by request"}},
      {"cancel while ending on its own",
       {ExitStatus{0}, hello, false, false, true},
       kNow + 60000,
       true,
       TaskCancelled{kNow, "cancelled by request"}},
  };
  for (auto& c : cases) {
    pty->push(c.script);
    const TaskId id = TaskId::new_random();
    ASSERT_TRUE(runner->spawn(spec(id, c.deadline))) << c.name;
    const SessionId session = pty->last_session();
    if (c.cancel) {
      ASSERT_TRUE(runner->cancel(id));
    }
    if (c.script.gated) pty->open_gate();
    const auto done = completions->next();
    ASSERT_TRUE(done) << c.name;
    EXPECT_EQ(*done, (BackgroundTaskCompletion{id, c.result})) << c.name;
    EXPECT_EQ(pty->killed(session), c.killed) << c.name;
    EXPECT_FALSE(runner->running(id)) << c.name;
    EXPECT_EQ(runner->spec_for(id), command("build")) << c.name;
  }
  EXPECT_EQ(pty->size(), (std::pair<std::uint16_t, std::uint16_t>{24, 80}));
}

TEST_F(RunnerTest, ACommandWithoutDeadlineRunsUntilItEnds) {
  pty->push({});
  const TaskId id = TaskId::new_random();
  ASSERT_TRUE(runner->spawn(spec(id)));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(runner->running(id));
  clock->set(kNow + 777);
  pty->finish(pty->last_session(), ExitStatus{0});
  const auto done = completions->next();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->result,
            (BackgroundTaskResult{TaskSuccess{kNow + 777, 0, "command completed successfully",
                                              std::nullopt, std::nullopt}}));
  // Cancelling a finished task changes nothing.
  EXPECT_TRUE(runner->cancel(id));
  EXPECT_TRUE(runner->cancel(TaskId::new_random()));
}

TEST_F(RunnerTest, SpawnFailuresRegisterNothing) {
  const TaskId id = TaskId::new_random();
  BackgroundTaskSpec no_command = spec(id);
  no_command.command.reset();
  auto refused = runner->spawn(no_command);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "background task runner failed: command-backed runner requires a command spec");

  pty->fail_next_spawn();
  auto failed = runner->spawn(spec(id));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "background task runner failed: pty spawn failed: boom");
  EXPECT_EQ(runner->spec_for(id), std::nullopt);
  EXPECT_FALSE(runner->running(id));
}

// At the user's process limit a started command has no watcher: the spawn
// fails with why, the command is ended and nothing stays registered, and the
// process goes on. In a child allowed no thread (as root, first a user no
// other process runs as).
TEST(Runner, ACommandWithoutAWatcherThreadIsEndedAndRefused) {
  const std::string said = kavo::domain::testing::answer_at_the_process_limit(61738, 0, [] {
    auto pty = std::make_shared<ScriptedPty>();
    CommandBackgroundRunner runner(pty, std::make_shared<FakeClock>(kNow));
    pty->push(Script{});
    const TaskId id = TaskId::new_random();
    const auto spawned = runner.spawn(spec(id));
    if (spawned) return std::string("spawned");
    return fmt::format("{} | killed={} running={} kept={}", spawned.error().message(),
                       pty->killed(pty->last_session()), runner.running(id),
                       runner.spec_for(id).has_value());
  });
  EXPECT_EQ(said,
            "background task runner failed: no thread to watch the command: Resource temporarily "
            "unavailable | killed=true running=false kept=false");
}

TEST_F(RunnerTest, ARetryReplacesTheKeptCommand) {
  const TaskId id = TaskId::new_random();
  pty->push(exits(1));
  ASSERT_TRUE(runner->spawn(spec(id)));
  ASSERT_TRUE(completions->next());
  pty->push(exits(0));
  ASSERT_TRUE(runner->spawn(spec(id, std::nullopt, command("make", {"-j2"}))));
  ASSERT_TRUE(completions->next());
  EXPECT_EQ(runner->spec_for(id), command("make", {"-j2"}));
}

TEST_F(RunnerTest, DestroyingTheRunnerCancelsAndJoinsItsWatchers) {
  const TaskId a = TaskId::new_random();
  const TaskId b = TaskId::new_random();
  pty->push({});
  pty->push({});
  ASSERT_TRUE(runner->spawn(spec(a)));
  ASSERT_TRUE(runner->spawn(spec(b)));
  runner.reset();
  std::vector<BackgroundTaskCompletion> got;
  while (auto c = completions->next()) got.push_back(*c);
  ASSERT_EQ(got.size(), 2u);
  for (const auto& c : got)
    EXPECT_EQ(c.result, (BackgroundTaskResult{TaskCancelled{kNow, "cancelled by request"}}));
}

TEST_F(RunnerTest, ADeadlineBeyondTheClockIsNoDeadline) {
  for (const std::uint64_t deadline :
       {std::uint64_t{253402300799000}, std::uint64_t{1} << 63,
        std::numeric_limits<std::uint64_t>::max()}) {
    pty->push({});
    const TaskId id = TaskId::new_random();
    ASSERT_TRUE(runner->spawn(spec(id, deadline)));
    pty->finish(pty->last_session(), ExitStatus{0});
    const auto done = completions->next();
    ASSERT_TRUE(done) << deadline;
    EXPECT_EQ(done->result,
              (BackgroundTaskResult{
                  TaskSuccess{kNow, 0, "command completed successfully", std::nullopt, std::nullopt}}))
        << deadline;
  }
}

TEST(RunnerDeathTest, CompletionsAreTakenOnce) {
  CommandBackgroundRunner runner(std::make_shared<ScriptedPty>(), std::make_shared<FakeClock>());
  auto first = runner.subscribe_completions();
  EXPECT_DEATH((void)runner.subscribe_completions(),
               "subscribe_completions must be called exactly once");
}

// The same outcomes with real commands on real terminals.
TEST(RunnerOverPty, RealCommands) {
  auto pty =
      std::shared_ptr<kavo::infrastructure::PtyAdapter>(kavo::infrastructure::PtyAdapter::create());
  auto clock = std::make_shared<kavo::infrastructure::SystemClock>();
  CommandBackgroundRunner runner(pty, clock);
  auto completions = runner.subscribe_completions();
  auto sh = [](std::string script) { return command("/bin/sh", {"-c", std::move(script)}); };
  auto now = [&] { return static_cast<std::uint64_t>(clock->now_millis()); };

  struct Case {
    std::string name;
    std::string script;
    std::optional<std::uint64_t> deadline;
    bool cancel;
    std::string expected;  // the outcome's text
    std::optional<std::int32_t> exit_code;
    std::optional<std::string> tail;
  } cases[] = {
      {"exit 0", "printf 'out\\n'; exit 0", std::nullopt, false, "command completed successfully",
       0, "out\r\n"},
      {"exit 3", "printf 'bad'; exit 3", std::nullopt, false, "command exited with code 3", 3,
       "bad"},
      // The terminal adapter reports a child ended by a signal as code 1.
      {"signal", "kill -9 $$", std::nullopt, false, "command exited with code 1", 1, std::nullopt},
      {"empty output", "exit 0", std::nullopt, false, "command completed successfully", 0,
       std::nullopt},
      {"cancel", "sleep 30", std::nullopt, true, "cancelled by request", std::nullopt,
       std::nullopt},
      {"deadline", "sleep 30", now() + 300, false, "deadline elapsed before completion",
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const TaskId id = TaskId::new_random();
    ASSERT_TRUE(runner.spawn(spec(id, c.deadline, sh(c.script)))) << c.name;
    if (c.cancel) {
      ASSERT_TRUE(runner.cancel(id));
    }
    const auto done = completions->next();
    ASSERT_TRUE(done) << c.name;
    EXPECT_EQ(done->task_id, id);
    std::visit(
        [&](const auto& r) {
          using R = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<R, TaskSuccess>) {
            EXPECT_EQ(r.summary, c.expected) << c.name;
            EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
            EXPECT_EQ(r.stdout_tail, c.tail) << c.name;
          } else if constexpr (std::is_same_v<R, TaskFailure>) {
            EXPECT_EQ(r.error, c.expected) << c.name;
            EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
            EXPECT_EQ(r.stdout_tail, c.tail) << c.name;
          } else {
            EXPECT_EQ(r.reason, c.expected) << c.name;
          }
        },
        done->result);
  }
}

// Real commands through the real runner, sink and task store: whatever a
// command prints and however far off its deadline, its task ends with its
// exit status and a tail the record holds.
TEST(RunnerOverPty, EveryCommandEndsInItsStoredTask) {
  namespace store = kavo::infrastructure::store;
  kavo::infrastructure::testing::TempDir root;
  auto tasks = std::make_shared<store::FsBackgroundTaskStore>(root.path());
  auto [ready_tx, ready_rx] =
      kavo::infrastructure::make_channel<kavo::infrastructure::BackgroundTaskReadyToDeliver>();
  auto pty =
      std::shared_ptr<kavo::infrastructure::PtyAdapter>(kavo::infrastructure::PtyAdapter::create());
  auto clock = std::make_shared<kavo::infrastructure::SystemClock>();
  std::optional<CommandBackgroundRunner> runner{std::in_place, pty, clock};
  auto sink = std::make_shared<kavo::infrastructure::BackgroundCompletionSink>(tasks, ready_tx);
  std::thread loop = kavo::infrastructure::BackgroundCompletionSink::start_from_runner(sink, *runner);
  const auto project = kavo::domain::ProjectId::new_random();
  const auto owner = kavo::domain::AgentId::new_random();
  auto sh = [](std::string script) { return command("/bin/sh", {"-c", std::move(script)}); };

  struct Case {
    std::string name;
    std::string script;
    std::optional<std::string> cap;  // KAVO_BG_TAIL_BYTES
    std::optional<std::uint64_t> deadline;
    std::size_t limit;  // of the tail, in bytes
  } cases[] = {
      {"9000 bytes of 0xff at the default cap", "head -c 9000 /dev/zero | tr '\\0' '\\377'",
       std::nullopt, std::nullopt, 8192},
      {"20000 random bytes at the largest cap", "head -c 20000 /dev/urandom", "16384",
       std::nullopt, 16384},
      {"a deadline in the year 9999", "printf done", std::nullopt, 253402300799000, 8192},
      {"a deadline at 2^63", "printf done", std::nullopt, std::uint64_t{1} << 63, 8192},
      {"the furthest deadline", "printf done", std::nullopt,
       std::numeric_limits<std::uint64_t>::max(), 8192},
  };
  for (const auto& c : cases) {
    if (c.cap)
      ::setenv("KAVO_BG_TAIL_BYTES", c.cap->c_str(), 1);
    else
      ::unsetenv("KAVO_BG_TAIL_BYTES");
    const auto now = static_cast<std::uint64_t>(clock->now_millis());
    auto task = BackgroundTask::create(TaskId::new_random(), project, owner,
                                       kavo::domain::CommandTask{"print"},
                                       kavo::domain::BackgroundTaskWakePolicy::WakeOwner, now,
                                       c.deadline)
                    ->transition(kavo::domain::BackgroundTaskState::Running, now);
    ASSERT_TRUE(task) << c.name;
    ASSERT_TRUE(tasks->create(*task)) << c.name;
    ASSERT_TRUE(runner->spawn(spec(task->id, c.deadline, sh(c.script)))) << c.name;

    const auto ready = ready_rx.next();
    ASSERT_TRUE(ready) << c.name;
    EXPECT_EQ(ready->task_id, task->id) << c.name;
    const auto stored = tasks->get(task->id);
    ASSERT_TRUE(stored && *stored) << c.name;
    EXPECT_EQ((*stored)->state, kavo::domain::BackgroundTaskState::Completed) << c.name;
    const auto* success = std::get_if<TaskSuccess>(&*(*stored)->result);
    ASSERT_NE(success, nullptr) << c.name;
    EXPECT_EQ(success->exit_code, 0) << c.name;
    ASSERT_TRUE(success->stdout_tail) << c.name;
    EXPECT_FALSE(success->stdout_tail->empty()) << c.name;
    EXPECT_LE(success->stdout_tail->size(), c.limit) << c.name;
    EXPECT_FALSE(runner->running(task->id)) << c.name;
  }
  ::unsetenv("KAVO_BG_TAIL_BYTES");
  runner.reset();
  loop.join();
}

}  // namespace
