#include "backend/core/socket_path.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::backend::core {
namespace {

// A bound socket at `path`, listening or not.
int bound(const std::string& path, bool listening) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  if (listening) {
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  return fd;
}

TEST(SocketPath, StaleSocketsGoLiveOnesAndOtherEntriesStay) {
  infrastructure::testing::TempDir dir;
  const std::string fresh = dir.path() + "/kavo-mcp/a.sock";
  EXPECT_TRUE(prepare_socket_path(fresh));
  EXPECT_TRUE(infrastructure::testing::exists(dir.path() + "/kavo-mcp"));

  const std::string stale = dir.path() + "/stale.sock";
  ::close(bound(stale, false));
  EXPECT_TRUE(prepare_socket_path(stale));
  EXPECT_FALSE(infrastructure::testing::exists(stale));

  const std::string live = dir.path() + "/live.sock";
  const int fd = bound(live, true);
  EXPECT_EQ(prepare_socket_path(live).error(), "socket in use by another instance: " + live);
  EXPECT_TRUE(infrastructure::testing::exists(live));
  ::close(fd);

  const std::string file = dir.path() + "/file.sock";
  infrastructure::testing::spit(file, "x");
  EXPECT_EQ(prepare_socket_path(file).error(), "path taken by a non-socket entry: " + file);
  EXPECT_EQ(infrastructure::testing::slurp(file), "x");
}

}  // namespace
}  // namespace kavo::backend::core
