#include "infrastructure/fileguard/rw_file_guard.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kavo::infrastructure {
namespace {

using domain::GuardKey;

// Grants in the order the threads record them.
struct Log {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string s) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(s));
  }
};

void wait_queued(RwFileGuard& guard, const GuardKey& key, std::size_t n) {
  auto lock = guard.lock_for(key);
  while (lock->queued() < n) std::this_thread::yield();
}

const GuardKey kShared = GuardKey::Fixed{};

TEST(RwFileGuard, ReadersShareAndAWriterWaitsForAllOfThem) {
  RwFileGuard guard;
  Log log;
  auto r1 = std::make_optional(guard.acquire_read(std::nullopt, kShared));
  auto r2 = std::make_optional(guard.acquire_read(std::nullopt, kShared));  // granted at once
  std::thread writer([&] {
    auto w = guard.acquire_write(std::nullopt, kShared);
    log.add("w");
  });
  wait_queued(guard, kShared, 1);
  r1.reset();
  log.add("r2 dropping");
  r2.reset();
  writer.join();
  EXPECT_EQ(log.entries, (std::vector<std::string>{"r2 dropping", "w"}));
}

TEST(RwFileGuard, AQueuedWriterIsNotOvertakenByLaterReaders) {
  RwFileGuard guard;
  Log log;
  auto first = std::make_optional(guard.acquire_read(std::nullopt, kShared));
  std::thread writer([&] {
    auto w = guard.acquire_write(std::nullopt, kShared);
    log.add("w");
  });
  wait_queued(guard, kShared, 1);
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      auto r = guard.acquire_read(std::nullopt, kShared);
      log.add("r");
    });
  }
  wait_queued(guard, kShared, 3);
  first.reset();
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(log.entries, (std::vector<std::string>{"w", "r", "r"}));
}

TEST(RwFileGuard, ReadersBehindAWriterGoOnTogether) {
  RwFileGuard guard;
  auto w = std::make_optional(guard.acquire_write(std::nullopt, kShared));
  std::mutex m;
  std::condition_variable cv;
  int inside = 0;
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      auto r = guard.acquire_read(std::nullopt, kShared);
      std::unique_lock lock(m);
      ++inside;
      cv.notify_all();
      // Each holds its share until both are in: only possible when shared.
      cv.wait(lock, [&] { return inside == 2; });
    });
  }
  wait_queued(guard, kShared, 2);
  w.reset();
  for (auto& t : readers) t.join();
  EXPECT_EQ(inside, 2);
}

TEST(RwFileGuard, KeysNameTheSameLockOnlyWhenFormAndContentMatch) {
  RwFileGuard guard;
  const auto id = *Uuid::parse("6f1c2a1e-0000-4000-8000-000000000001");
  struct Case {
    GuardKey a;
    GuardKey b;
    bool same;
  };
  const Case cases[] = {
      {GuardKey::Id{id}, GuardKey::Id{id}, true},
      {GuardKey::Fixed{}, GuardKey::Fixed{}, true},
      {GuardKey::Text{"note"}, GuardKey::Text{"note"}, true},
      {GuardKey::Text{"note"}, GuardKey::Text{"note "}, false},
      {GuardKey::Id{id}, GuardKey::Text{id.to_string()}, false},
      {GuardKey::Fixed{}, GuardKey::Text{""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guard.lock_for(c.a) == guard.lock_for(c.b), c.same);
  }
}

TEST(RwFileGuard, KeepsOneLockPerKeyEverAskedFor) {
  RwFileGuard guard;
  for (int i = 0; i < 1000; ++i) {
    auto lease = guard.acquire_write(std::nullopt, GuardKey::Text{std::to_string(i)});
  }
  auto again = guard.acquire_read(std::nullopt, GuardKey::Text{"7"});
  EXPECT_EQ(guard.lock_count(), 1000u);
}

TEST(RwFileGuard, LeasesMoveBetweenThreadsAndReleaseWhereDropped) {
  RwFileGuard guard;
  auto lease = std::make_optional(guard.acquire_write(std::nullopt, kShared));
  std::thread other([moved = std::move(*lease)]() mutable { auto gone = std::move(moved); });
  lease.reset();
  other.join();
  auto next = guard.acquire_write(std::nullopt, kShared);  // would hang if still held
  SUCCEED();
}

}  // namespace
}  // namespace kavo::infrastructure
