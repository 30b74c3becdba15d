// Launches that need one local model server share a single ensure.
#include "application/agent/lifecycle/local_model_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kavo::application {
namespace {

// Runs until as many launches share the ensure as the test expects, so that
// every thread is known to take part before the result is given.
class GatedEnsurer final : public LocalModelServerEnsurer {
 public:
  GatedEnsurer(EnsureResult result, std::size_t expected) : result_(result), expected_(expected) {}
  EnsureResult execute_inner(domain::LocalModelServerId) override {
    ++calls;
    while (owner->sharing(id) < expected_) std::this_thread::yield();
    if (throws) throw std::runtime_error("boom");
    return result_;
  }
  EnsureLocalModelServer* owner = nullptr;
  domain::LocalModelServerId id;
  bool throws = false;
  std::atomic<int> calls = 0;

 private:
  EnsureResult result_;
  std::size_t expected_;
};

TEST(EnsureLocalModelServer, ConcurrentLaunchesShareOneEnsure) {
  struct Case {
    const char* name;
    EnsureResult result;
    bool throws;
  };
  const Case cases[] = {
      {"ready", EnsureLocalModelServerOutput{"http://127.0.0.1:8080/v1", "qwen", true}, false},
      {"fails", std::unexpected(AppError::ModelServer{"timeout", "readiness timed out"}), false},
      {"throws", std::unexpected(AppError::Internal{"model server ensure did not finish"}), true},
  };
  for (const Case& c : cases) {
    constexpr std::size_t kLaunches = 8;
    auto inner = std::make_shared<GatedEnsurer>(c.result, kLaunches);
    EnsureLocalModelServer ensure(inner);
    inner->owner = &ensure;
    inner->id = domain::LocalModelServerId::new_random();
    inner->throws = c.throws;

    std::vector<EnsureResult> results(kLaunches, std::unexpected(AppError::Internal{"unset"}));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kLaunches; ++i) {
      threads.emplace_back([&, i] {
        if (c.throws) {
          try {
            results[i] = ensure.execute(inner->id);
          } catch (const std::runtime_error&) {
            results[i] = std::unexpected(AppError::Internal{"model server ensure did not finish"});
          }
        } else {
          results[i] = ensure.execute(inner->id);
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(inner->calls, 1) << c.name;
    for (const EnsureResult& r : results) EXPECT_EQ(r, c.result) << c.name;
    EXPECT_EQ(ensure.sharing(inner->id), 0u) << c.name;
  }
}

// Once the leader has finished, a new launch runs a new ensure.
TEST(EnsureLocalModelServer, AFinishedEnsureIsNotReused) {
  auto inner = std::make_shared<GatedEnsurer>(EnsureLocalModelServerOutput{"u", "m", false}, 1);
  EnsureLocalModelServer ensure(inner);
  inner->owner = &ensure;
  inner->id = domain::LocalModelServerId::new_random();
  EXPECT_TRUE(ensure.execute(inner->id));
  EXPECT_TRUE(ensure.execute(inner->id));
  EXPECT_EQ(inner->calls, 2);
}

// A waiter that looks at the slot after the result is stored still gets it.
TEST(InflightEnsure, ResultStoredBeforeTheWaitIsSeen) {
  InflightEnsure slot;
  slot.complete(EnsureLocalModelServerOutput{"u", "m", false});
  EXPECT_EQ(slot.wait(), EnsureResult(EnsureLocalModelServerOutput{"u", "m", false}));
}

}  // namespace
}  // namespace kavo::application
