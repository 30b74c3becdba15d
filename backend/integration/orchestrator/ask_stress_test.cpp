// Many agents asking each other at random while doors give up and live
// agents are stopped mid-wait: every ask ends, and nothing of them is left.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <random>
#include <thread>

#include "application/terminal/usecases.hpp"
#include "application/workstate/actions.hpp"
#include "backend/integration/testing/ask_world.hpp"
#include "diag/capture.hpp"
#include "domain/ports/conversation_registry.hpp"
#include "infrastructure/testing/eventually.hpp"

namespace kavo::application {
namespace {

using ask_world::World;
using infrastructure::testing::eventually;
using infrastructure::testing::thread_count;

// Deterministic per seed, safe to share.
class Dice {
 public:
  explicit Dice(std::uint32_t seed) : rng_(seed) {}
  std::uint32_t roll(std::uint32_t n) {
    std::lock_guard lock(mutex_);
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_);
  }

 private:
  std::mutex mutex_;
  std::mt19937 rng_;
};

TEST(AskStress, RandomAsksCancelledDoorsAndStoppedAgentsAllEnd) {
  constexpr int kAgents = 16;
  constexpr int kDoors = 8;
  constexpr int kAsksPerDoor = 12;
  std::vector<std::string> names;
  for (int i = 0; i < kAgents; ++i) names.push_back(fmt::format("agent{}", i));
  diag::Capture quiet(diag::Capture::Echo::kOff);
  World w(names);
  Dice dice(20261214);
  const auto name = [&](std::uint32_t i) { return names[i]; };

  // A turn asks another agent (up to three deep), holds until stopped, or
  // answers at once.
  for (int i = 0; i < kAgents; ++i) {
    const std::string self = names[i];
    w.script(self,
             [&, self](std::string_view prompt, std::stop_token stop)
                 -> Result<std::vector<domain::ReplyEvent>, domain::AgentSessionError> {
               const std::size_t depth = std::count(prompt.begin(), prompt.end(), '>');
               const std::uint32_t roll = dice.roll(10);
               if (roll == 0) return ask_world::hold(stop);
               if (depth < 3 && roll < 6) {
                 auto nested = w.service->dispatch(
                     w.project, w.ask(name(dice.roll(kAgents)), std::string(prompt) + ">", self),
                     stop);
                 (void)nested;
               }
               return ask_world::final_of(self);
             });
  }

  const std::size_t baseline = thread_count();
  std::atomic<int> started = 0;
  std::atomic<int> ended = 0;
  auto run = std::async(std::launch::async, [&] {
    StopLiveAgent stopper({LiveSessions(w.terminals, w.structured),
                           std::make_shared<CloseTerminal>(CloseTerminalPorts{
                               std::make_shared<testing::FakePty>(), w.terminals})});
    std::vector<std::jthread> doors;
    for (int d = 0; d < kDoors; ++d) {
      doors.emplace_back([&, d] {
        for (int k = 0; k < kAsksPerDoor; ++k) {
          std::stop_source door;
          std::jthread canceller;
          if (dice.roll(4) == 0)
            canceller = std::jthread([&door, pause = dice.roll(3)] {
              for (std::uint32_t y = 0; y < pause; ++y) std::this_thread::yield();
              door.request_stop();
            });
          std::optional<std::string> from;
          if (dice.roll(3) != 0) from = name(dice.roll(kAgents));
          ++started;
          (void)w.service->dispatch(w.project, w.ask(name(dice.roll(kAgents)), ">", from),
                                    door.get_token());
          ++ended;
        }
      });
    }
    // Stops live agents, held turns included, until every door is done.
    std::atomic<bool> doors_done = false;
    std::jthread stops([&] {
      while (!doors_done) {
        (void)stopper.execute(w.project, w.ids.find(name(dice.roll(kAgents)))->second);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    doors.clear();
    doors_done = true;
    stops = {};
    // Turns still held by a script end when their agents stop.
    for (const auto& [n, id] : w.ids) (void)stopper.execute(w.project, id);
  });
  // A hang detector, not a timing: a run that never ends is a fault.
  if (run.wait_for(std::chrono::seconds(240)) != std::future_status::ready) {
    std::fprintf(stderr, "ask stress run hung: %d of %d asks ended\n", ended.load(),
                 started.load());
    std::abort();
  }
  run.get();
  EXPECT_EQ(started.load(), kDoors * kAsksPerDoor);
  EXPECT_EQ(ended.load(), started.load());
  w.expect_nothing_left("stress");
  EXPECT_TRUE(eventually([&] { return thread_count() == baseline; })) << thread_count();
}

}  // namespace
}  // namespace kavo::application
