#include "infrastructure/issues/counter.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/issues/files.hpp"
#include "infrastructure/process.hpp"
#include "infrastructure/testing.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace {

using kavo::domain::ProjectPath;
using kavo::infrastructure::issues::acquire_lock;
using kavo::infrastructure::issues::FsIssueNumberAllocator;
using kavo::infrastructure::issues::write_atomic;
using kavo::infrastructure::testing::exists;
using kavo::infrastructure::testing::names_in;
using kavo::infrastructure::testing::slurp;
using kavo::infrastructure::testing::spit;
using kavo::infrastructure::testing::TempDir;

// Makes the file look `seconds` old.
void age(const std::string& path, int seconds) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class CounterTest : public testing::Test {
 protected:
  std::string tickets() const { return tmp.path() + "/.kavoi/tickets"; }
  std::string counter() const { return tickets() + "/counter.json"; }
  std::string lock() const { return tickets() + "/counter.lock"; }

  TempDir tmp;
  ProjectPath root = ProjectPath::create(tmp.path()).value();
  FsIssueNumberAllocator allocator;
};

TEST_F(CounterTest, NumbersStartAtOneAndFollowEachOther) {
  EXPECT_EQ(allocator.allocate_next(root).value(), 1u);
  EXPECT_EQ(slurp(counter()), "{\n  \"nextNumber\": 2\n}");
  EXPECT_EQ(allocator.allocate_next(root).value(), 2u);
  EXPECT_EQ(slurp(counter()), "{\n  \"nextNumber\": 3\n}");
  EXPECT_EQ(names_in(tickets()), std::vector<std::string>{"counter.json"});
}

TEST_F(CounterTest, StoredCounters) {
  struct Case {
    std::string stored;
    std::string result;  // the number, or the error's text
    std::string after;   // the file afterwards ("" = unchanged)
  } cases[] = {
      {R"({"other": true, "nextNumber": 7, "x": [1]})", "7", "{\n  \"nextNumber\": 8\n}"},
      {"[41]", "41", "{\n  \"nextNumber\": 42\n}"},
      {" {\"nextNumber\":18446744073709551614}\n", "18446744073709551614",
       "{\n  \"nextNumber\": 18446744073709551615\n}"},
      {R"({"nextNumber": 0})", "issue invalid: issue number must be greater than zero", ""},
      {R"({"nextNumber": 18446744073709551615})",
       "issue invalid: issue number counter is exhausted", ""},
      {R"({"nextNumber": -1})",
       "issue store failed: invalid value: integer `-1`, expected u64 at line 1 column 17", ""},
      {R"({"nextNumber": 1.5})",
       "issue store failed: invalid type: floating point `1.5`, expected u64 at line 1 column 18",
       ""},
      {R"({"nextNumber": "3"})",
       "issue store failed: invalid type: string \"3\", expected u64 at line 1 column 18", ""},
      {R"({"nextNumber": 3, "nextNumber": 4})",
       "issue store failed: duplicate field `nextNumber` at line 1 column 30", ""},
      {R"({"next": 3})", "issue store failed: missing field `nextNumber` at line 1 column 11", ""},
      {R"({"nextNumber": 3} 4)", "issue store failed: trailing characters at line 1 column 19", ""},
      {"{", "issue store failed: EOF while parsing an object at line 1 column 1", ""},
  };
  for (const auto& c : cases) {
    spit(counter(), c.stored);
    auto got = allocator.allocate_next(root);
    EXPECT_EQ(got ? std::to_string(*got) : got.error().message(), c.result) << c.stored;
    EXPECT_EQ(slurp(counter()), c.after.empty() ? c.stored : c.after) << c.stored;
    EXPECT_FALSE(exists(lock())) << c.stored;
  }
}

TEST_F(CounterTest, ABusyLockTimesOutAndIsLeftToItsHolder) {
  auto held = acquire_lock(lock(), "someone else");
  ASSERT_TRUE(held);
  EXPECT_EQ(slurp(lock()), "locked\n");
  age(lock(), 60);  // old, but its holder lives
  auto got = allocator.allocate_next(root);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "issue store failed: issue number allocator lock timed out");
  EXPECT_TRUE(exists(lock()));
  held->release();
  EXPECT_FALSE(exists(lock()));
  EXPECT_EQ(allocator.allocate_next(root).value(), 1u);
}

TEST_F(CounterTest, ALockFileLeftByADeadProcessIsTakenOver) {
  // Without a holder: what a crashed process leaves.
  spit(lock(), "locked\n");
  spit(counter(), R"({"nextNumber": 5})");
  struct Case {
    int age_seconds;
    bool taken;
  } cases[] = {{0, false}, {60, true}};
  for (const auto& c : cases) {
    spit(lock(), "locked\n");
    age(lock(), c.age_seconds);
    auto got = allocator.allocate_next(root);
    EXPECT_EQ(got.has_value(), c.taken) << c.age_seconds;
    EXPECT_EQ(exists(lock()), !c.taken) << c.age_seconds;
  }
  EXPECT_EQ(slurp(counter()), "{\n  \"nextNumber\": 6\n}");
}

// A link planted where the lock belongs is neither opened nor written
// through: it goes, and the counter goes on.
TEST_F(CounterTest, ALinkAtTheLockIsRemovedNotFollowed) {
  spit(tmp.path() + "/outside", "kept");
  spit(counter(), R"({"nextNumber": 5})");
  ASSERT_EQ(::symlink((tmp.path() + "/outside").c_str(), lock().c_str()), 0);
  EXPECT_EQ(allocator.allocate_next(root).value(), 5u);
  EXPECT_EQ(slurp(tmp.path() + "/outside"), "kept");
  EXPECT_FALSE(exists(lock()));
}

TEST_F(CounterTest, AnOldLockHeldByALiveProcessIsNotStale) {
  spit(lock(), "locked\n");
  age(lock(), 60);
  const std::string path = lock();
  int held[2];
  int done[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    ::flock(fd, LOCK_EX);
    ::close(done[1]);
    char c = 1;
    (void)::write(held[1], &c, 1);
    (void)::read(done[0], &c, 1);  // until the parent is through
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(held[0], &c, 1), 1);
  auto got = allocator.allocate_next(root);
  ::close(done[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {held[0], held[1], done[0]}) ::close(fd);
  EXPECT_FALSE(got);
  EXPECT_TRUE(exists(lock()));
}

TEST_F(CounterTest, ThreadsAtOnceGetDistinctNumbers) {
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::vector<std::uint64_t> got;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      FsIssueNumberAllocator own;
      for (int i = 0; i < 5; ++i) {
        auto n = own.allocate_next(root);
        ASSERT_TRUE(n) << n.error().message();
        std::lock_guard guard(mutex);
        got.push_back(*n);
      }
    });
  for (auto& th : threads) th.join();
  std::sort(got.begin(), got.end());
  std::vector<std::uint64_t> expected(15);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(got, expected);
}

TEST_F(CounterTest, TwoProcessesAtOnceGetDistinctConsecutiveNumbers) {
  constexpr int kEach = 15;
  kavo::infrastructure::LocalProcessSpawner spawner;
  std::vector<std::string> outputs(2);
  std::vector<std::thread> runs;
  for (int p = 0; p < 2; ++p)
    runs.emplace_back([&, p] {
      auto out = spawner.run(kavo::infrastructure::testing::command(
          KAVO_COUNTER_RACE, {tmp.path(), std::to_string(kEach)}));
      ASSERT_TRUE(out);
      ASSERT_EQ(out->status.code, 0)
          << std::string(out->stderr_bytes.begin(), out->stderr_bytes.end());
      outputs[p].assign(out->stdout_bytes.begin(), out->stdout_bytes.end());
    });
  for (auto& r : runs) r.join();
  std::vector<std::uint64_t> got;
  for (const auto& text : outputs) {
    std::istringstream in(text);
    std::uint64_t n = 0;
    while (in >> n) got.push_back(n);
  }
  std::sort(got.begin(), got.end());
  std::vector<std::uint64_t> expected(2 * kEach);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(got, expected);
}

TEST(IssueFiles, WriteAtomicReplacesTheWholeFile) {
  TempDir tmp;
  const std::string path = tmp / "a/b/index.json";
  ASSERT_TRUE(write_atomic(path, "one"));
  ASSERT_TRUE(write_atomic(path, "two"));
  EXPECT_EQ(slurp(path), "two");
  EXPECT_EQ(names_in(tmp / "a/b"), std::vector<std::string>{"index.json"});
  auto no_parent = write_atomic("index.json", "x");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().message(), "issue store failed: path has no parent");
  spit(tmp / "file", "x");
  auto blocked = write_atomic(tmp / "file/index.json", "x");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message().starts_with("issue store failed: "))
      << blocked.error().message();
}

// What a writer killed mid-write leaves goes at the next write of that
// file; a young sibling may be another process's write in progress.
TEST(IssueFiles, WriteAtomicRemovesAKilledWritersLeftovers) {
  TempDir tmp;
  const std::string path = tmp / ".kavoi/tickets/index.json";
  ASSERT_TRUE(write_atomic(path, "one"));
  struct Planted {
    std::string name;
    int age_seconds;
    bool stays;
  } planted[] = {
      {".index.json.0123456789ab.tmp", 120, false},
      {".index.json.aaaaaaaaaaaa.tmp", 0, true},
      {".other.json.0123456789ab.tmp", 120, true},
      {".index.json.notadigitsxx.tmp", 120, true},
  };
  for (const auto& p : planted) {
    spit(tmp / (".kavoi/tickets/" + p.name), "half");
    age(tmp / (".kavoi/tickets/" + p.name), p.age_seconds);
  }
  ASSERT_TRUE(write_atomic(path, "two"));
  EXPECT_EQ(slurp(path), "two");
  for (const auto& p : planted) EXPECT_EQ(exists(tmp / (".kavoi/tickets/" + p.name)), p.stays) << p.name;
}

}  // namespace
