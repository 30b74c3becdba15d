// Resolving an agent's socket address as the kernel would in its view: a
// folder standing for the agent's root, links that lead out of it, and the
// errors the kernel gives.
#include "infrastructure/sandbox/socket_gate.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure {
namespace {

namespace fs = std::filesystem;

struct Identity {
  dev_t dev;
  ino_t ino;
  friend bool operator==(const Identity&, const Identity&) = default;
};

Identity of_fd(int fd) {
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return {st.st_dev, st.st_ino};
}

Identity of_path(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {st.st_dev, st.st_ino};
}

TEST(ResolveInView, FollowsLinksAsTheKernelWouldNeverLeavingTheRoot) {
  testing::TempDir root;
  const std::string r = root.path();
  fs::create_directories(r + "/a");
  testing::spit(r + "/a/file", "x");
  const UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s/a/sock", r.c_str());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Absolute targets mean the view's root, not ours.
  fs::create_symlink("/a/sock", r + "/absolute");
  fs::create_symlink("a/sock", r + "/relative");
  fs::create_symlink("../../../../a/sock", r + "/a/up");
  fs::create_symlink("/absolute", r + "/chain");
  fs::create_symlink("loop-b", r + "/loop-a");
  fs::create_symlink("loop-a", r + "/loop-b");
  const UniqueFd view(::open(r.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const UniqueFd cwd(::open((r + "/a").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));

  struct Case {
    std::string name;
    std::string path;
    int error = 0;  // 0: resolves to the socket, held by `a`
  };
  const std::vector<Case> cases = {
      {"absolute", "/a/sock"},
      {"relative to the working folder", "sock"},
      {"a link to an absolute path", "/absolute"},
      {"a link to a relative path", "/relative"},
      {"a chain of links", "/chain"},
      {"a link climbing above the root", "up"},
      {"dot-dot above the root", "/../../a/./sock"},
      {"repeated slashes", "//a///sock"},
      {"a loop of links", "/loop-a", ELOOP},
      {"a file taken for a folder", "/a/file/sock", ENOTDIR},
      {"a trailing slash after the socket", "/a/sock/", ENOTDIR},
      {"a missing name", "/a/none", ENOENT},
      {"an empty path", "", ENOENT},
      {"a name longer than a file system takes", "/" + std::string(300, 'n'), ENAMETOOLONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = resolve_in_view(view.get(), cwd.get(), c.path);
    if (c.error != 0) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), c.error);
      continue;
    }
    ASSERT_TRUE(found) << std::strerror(found.error());
    EXPECT_EQ(of_fd(found->file.get()), of_path(r + "/a/sock"));
    EXPECT_EQ(of_fd(found->folder.get()), of_path(r + "/a"));
  }
}

}  // namespace
}  // namespace kavo::infrastructure
