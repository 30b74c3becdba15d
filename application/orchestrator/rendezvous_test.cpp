#include "application/orchestrator/rendezvous.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <regex>

#include "diag/capture.hpp"
#include "domain/ports/pty_port.hpp"
#include "domain/testing/process_limit.hpp"

namespace kavo::application {
namespace {

using namespace std::chrono_literals;

const domain::AgentId kTarget =
    domain::AgentId::from_uuid(*Uuid::parse("00000000-0000-4000-8000-0000000000b0"));

// Elapsed times vary from run to run; the rest of each line is compared
// whole.
std::vector<std::string> lines_without_elapsed(const diag::Capture& capture) {
  std::vector<std::string> out;
  for (const std::string& line : capture.diag_lines())
    out.push_back(std::regex_replace(line, std::regex("elapsed_ms=[0-9]+"), "elapsed_ms=N"));
  return out;
}

// A turn that ends when the test says so, or never.
class ScriptedTurn final : public TurnWait {
 public:
  explicit ScriptedTurn(bool finished) : finished_(finished) {}
  bool wait_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, stop, deadline, [&] { return finished_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool finished_;
};

// Answers the scripted tokens in order, then the last one for ever.
AskLivenessProbe scripted_probe(std::vector<std::optional<std::uint64_t>> answers,
                                std::shared_ptr<int> calls) {
  return [answers = std::move(answers), calls](std::string_view root, domain::AgentId agent) {
    EXPECT_EQ(root, "/p");
    EXPECT_EQ(agent, kTarget);
    const std::size_t at =
        std::min<std::size_t>(static_cast<std::size_t>((*calls)++), answers.size() - 1);
    return answers[at];
  };
}

TEST(RendezvousWatchdog, WindowsEndAsTheProbeAndTheCeilingSay) {
  constexpr auto kNone = std::nullopt;
  const std::string expired =
      "[rendezvous] ask EXPIRED (no progress): target=bob (agent "
      "00000000-0000-4000-8000-0000000000b0) window_ms=20 elapsed_ms=N";
  const std::string extended =
      "[rendezvous] ask window extended (signe de vie): target=bob (agent "
      "00000000-0000-4000-8000-0000000000b0) window_ms=20 elapsed_ms=N";
  struct Case {
    const char* name;
    bool with_probe;
    std::vector<std::optional<std::uint64_t>> answers;
    std::chrono::milliseconds ceiling;
    bool finished;
    WatchdogEnd end;
    std::vector<std::string> lines;
    int probe_calls;
  };
  const std::vector<Case> cases = {
      {"no probe: one window", false, {}, 1h, false, WatchdogEnd::Expired, {expired}, 0},
      {"same token", true, {5, 5}, 1h, false, WatchdogEnd::Expired, {expired}, 2},
      {"growth extends", true, {5, 6, 6}, 1h, false, WatchdogEnd::Expired, {extended, expired}, 3},
      {"absent then zero extends",
       true,
       {kNone, 0, 0},
       1h,
       false,
       WatchdogEnd::Expired,
       {extended, expired},
       3},
      {"token lost", true, {6, kNone}, 1h, false, WatchdogEnd::Expired, {expired}, 2},
      {"smaller token", true, {6, 5}, 1h, false, WatchdogEnd::Expired, {expired}, 2},
      {"ceiling below the window",
       true,
       {1, 2},
       1ms,
       false,
       WatchdogEnd::Ceiling,
       {"[rendezvous] ask CEILING active: target=bob (agent "
        "00000000-0000-4000-8000-0000000000b0) ceiling_ms=1 elapsed_ms=N"},
       2},
      {"finished turn wins", true, {1, 2}, 1ms, true, WatchdogEnd::Finished, {}, 1},
  };
  for (const Case& c : cases) {
    diag::Capture capture(diag::Capture::Echo::kOff);
    auto calls = std::make_shared<int>(0);
    AskLivenessProbe probe = c.with_probe ? scripted_probe(c.answers, calls) : AskLivenessProbe{};
    ScriptedTurn turn(c.finished);
    const WatchdogEnd end = run_inactivity_watchdog(turn, 20ms, c.ceiling, &probe, "/p", "bob",
                                                    kTarget, std::chrono::steady_clock::now(), {});
    EXPECT_EQ(end, c.end) << c.name;
    EXPECT_EQ(lines_without_elapsed(capture), c.lines) << c.name;
    EXPECT_EQ(*calls, c.probe_calls) << c.name;
  }
}

TEST(RendezvousWatchdog, AStopEndsTheWaitAsCancelled) {
  diag::Capture capture(diag::Capture::Echo::kOff);
  ScriptedTurn turn(false);
  std::stop_source stop;
  std::jthread stopper([&] { stop.request_stop(); });
  const WatchdogEnd end =
      run_inactivity_watchdog(turn, 1h, 4h, nullptr, "/p", "bob", kTarget,
                              std::chrono::steady_clock::now(), stop.get_token());
  EXPECT_EQ(end, WatchdogEnd::Cancelled);
  EXPECT_TRUE(capture.diag_lines().empty());
}

TEST(RendezvousWatchdog, TheTurnThreadIsStoppedAndJoinedWhenGivenUp) {
  std::atomic<bool> saw_stop = false;
  {
    TurnThread<int> turn([&](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait(lock, stop, [] { return false; });
      saw_stop = true;
      return 1;
    });
    EXPECT_FALSE(turn.wait_until(std::chrono::steady_clock::now() + 5ms, {}));
    turn.stop_and_join();
    EXPECT_TRUE(saw_stop);
    EXPECT_EQ(turn.take(), 1);
  }
}

// At the user's process limit the turn has no thread: it has finished at
// once with why, its work never ran, and the process goes on. In a child
// allowed no thread (as root, first a user no other process runs as).
TEST(RendezvousWatchdog, ATurnWithoutAThreadHasFinishedWithWhy) {
  const std::string said = domain::testing::answer_at_the_process_limit(61744, 0, [] {
    bool ran = false;
    TurnThread<std::string> turn(
        [&](std::stop_token) {
          ran = true;
          return std::string("worked");
        },
        [](const std::system_error& e) { return std::string("refused: ") + e.what(); });
    const bool finished = turn.wait_until(std::chrono::steady_clock::now(), {});
    turn.stop_and_join();
    return fmt::format("finished={} ran={} {}", finished, ran, turn.take().value_or("nothing"));
  });
  EXPECT_EQ(said, "finished=true ran=false refused: Resource temporarily unavailable");
}

TEST(RendezvousHelpers, TextsAreBoundedOnCharacterBoundariesAndWindowsResolved) {
  EXPECT_EQ(bound_task_text("abc", 3), "abc");
  EXPECT_EQ(bound_task_text("abcd", 3), "abc");
  // "é" is two bytes: a limit inside it cuts before it.
  EXPECT_EQ(bound_task_text("aé", 2), "a");
  EXPECT_EQ(bound_task_text("aé", 3), "aé");
  EXPECT_EQ(bound_task_text("", 0), "");
  EXPECT_EQ(resolve_turn_timeout(1500), 1500ms);
  EXPECT_EQ(resolve_turn_timeout(0), 0ms);
  EXPECT_EQ(resolve_turn_timeout(std::nullopt), 600s);
  EXPECT_EQ(OrchestratorService::distill_intent(std::string(200, 'x')), std::string(160, 'x'));
  EXPECT_EQ(OrchestratorService::distill_intent("  fix\tthe\n\nbug  "), "fix the bug");
}

}  // namespace
}  // namespace kavo::application
