#include "desktop/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::desktop {
namespace {

using infrastructure::testing::slurp;
using infrastructure::testing::spit;
using infrastructure::testing::TempDir;

TEST(SingleInstance, AClaimedFolderIsRefusedUntilItsHolderEnds) {
  TempDir dir;
  const std::string data = dir / "data";
  const std::string refused = "kavo: another Kavo (pid " + std::to_string(::getpid()) +
                              ") is running on the data folder " + data +
                              "; use its window, or close it first";
  {
    auto first = claim_data_folder(data);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(slurp(data + "/kavo.pid"), std::to_string(::getpid()) + "\n");
    auto second = claim_data_folder(data);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), refused);
  }
  // A file left by a process that ended, however it ended, claims nothing.
  spit(data + "/kavo.pid", "999999999\n");
  auto again = claim_data_folder(data);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(slurp(data + "/kavo.pid"), std::to_string(::getpid()) + "\n");
}

TEST(SingleInstance, AChildOfTheHolderDoesNotKeepTheFolder) {
  TempDir dir;
  const std::string data = dir / "data";
  std::optional<Result<InstanceClaim, std::string>> claim(claim_data_folder(data));
  ASSERT_TRUE(*claim);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "5", nullptr);
    ::_exit(127);
  }
  // Once it runs its program: the copy fork made of the claim is gone.
  for (int i = 0; i < 500 && !slurp("/proc/" + std::to_string(child) + "/cmdline").starts_with("sleep");
       ++i)
    ::usleep(10000);
  claim.reset();
  auto next = claim_data_folder(data);
  EXPECT_TRUE(next) << (next ? "" : next.error());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace kavo::desktop
