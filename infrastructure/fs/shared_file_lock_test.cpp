#include "infrastructure/fs/shared_file_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure {
namespace {

using namespace std::chrono_literals;

void age(const std::string& path, std::chrono::seconds by) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= by.count();
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The lock is the folder beside the file's own path (a link's, not its
// target's, as the pinned Claude Code takes it), held while the token
// lives; one another holder keeps is waited for and then refused, one whose
// holder died (its time past the stale age) is taken over.
TEST(SharedFileLock, TakesTheFolderLockAsProperLockfileDoes) {
  testing::TempDir home;
  const std::string real = home / "dotfiles/claude.json";
  const std::string file = home / ".claude.json";
  testing::spit(real, "{}");
  ASSERT_EQ(::symlink(real.c_str(), file.c_str()), 0);
  const std::string lock = file + ".lock";
  {
    auto held = lock_shared_file(file);
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_TRUE(testing::exists(lock));
    EXPECT_FALSE(testing::exists(real + ".lock"));
    // A second taker waits, then gives up naming the lock.
    auto second = lock_shared_file(file, 50ms);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(),
              "filesystem io failed: " + lock + ": still held by another program after 50 ms");
  }
  EXPECT_FALSE(testing::exists(lock));

  // Left by a holder that died.
  ASSERT_EQ(::mkdir(lock.c_str(), 0777), 0);
  age(lock, std::chrono::duration_cast<std::chrono::seconds>(kSharedLockStale) + 1s);
  {
    auto held = lock_shared_file(file, 50ms);
    ASSERT_TRUE(held) << held.error().message();
    // Taken over as stale by another meanwhile: theirs is not removed.
    ASSERT_EQ(::rmdir(lock.c_str()), 0);
    ASSERT_EQ(::mkdir(lock.c_str(), 0777), 0);
    age(lock, 1s);
  }
  EXPECT_TRUE(testing::exists(lock));
}

}  // namespace
}  // namespace kavo::infrastructure
