// Resolving an agent's socket address as the kernel would in its view: a
// folder standing for the agent's root, links that lead out of it, and the
// errors the kernel gives; its /proc/self; and the kernel's own table of
// listening sockets, which no name can forge.
#include "infrastructure/sandbox/socket_gate.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "infrastructure/sandbox/unix_diag.hpp"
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

// A process of the agent's, holding a folder open on a number we do not
// hold: its /proc/self is its own, not ours.
TEST(ResolveInView, ProcSelfIsTheCallersOwn) {
  testing::TempDir folder;
  const std::string f = folder.path();
  const UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s/sock", f.c_str());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // Past every descriptor of ours.
  constexpr int kSlot = 900;
  const pid_t child = ::fork();
  if (child == 0) {
    const int held = ::open(f.c_str(), O_PATH | O_DIRECTORY);
    ::dup2(held, kSlot);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char x;
  ASSERT_EQ(::read(ready[0], &x, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(::fcntl(kSlot, F_GETFD), -1);
  const UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  const ViewCaller caller{child, child};
  const std::string n = std::to_string(kSlot);
  for (const std::string& path : {"/proc/self/fd/" + n + "/sock", "/proc/thread-self/fd/" + n + "/sock",
                                 "/proc/" + std::to_string(child) + "/fd/" + n + "/sock",
                                 "/proc/self/fd/" + n + "/../" + fs::path(f).filename().string() +
                                     "/sock"}) {
    SCOPED_TRACE(path);
    auto found = resolve_in_view(root.get(), root.get(), path, caller);
    ASSERT_TRUE(found) << std::strerror(found.error());
    EXPECT_EQ(of_fd(found->file.get()), of_path(f + "/sock"));
    EXPECT_EQ(of_fd(found->folder.get()), of_path(f));
  }
  // Without a caller, the number is looked for in ours.
  EXPECT_FALSE(resolve_in_view(root.get(), root.get(), "/proc/self/fd/" + n + "/sock"));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// Names as the kernel keeps them: with a newline and a line of the text
// table after it, or differing from another only past a NUL.
TEST(UnixDiag, FindsAListenerByItsExactNameAndAPeerByItsSocket) {
  const auto listen_on = [](std::string_view name, bool listening, int type = SOCK_STREAM) {
    UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
    if (listening) {
      EXPECT_EQ(::listen(fd.get(), 4), 0);
    }
    return fd;
  };
  const std::string tag = std::to_string(::getpid());
  using namespace std::string_literals;
  const std::string forged = "\0kavo-diag-"s + tag + "\n0000: 00000002 00000000 00010000 0001 01 1 @y";
  const std::string nul = "\0kavo-diag-nul-"s + tag + "\0tail"s;
  // The kernel keeps one name for each type of socket.
  const UniqueFd a = listen_on(forged, true), b = listen_on(nul, true),
                 bound = listen_on("\0kavo-diag-bound-"s + tag, false),
                 packets = listen_on(forged, true, SOCK_SEQPACKET);
  struct Case {
    std::string name;
    std::string address;
    const UniqueFd* expected;
    int type = SOCK_STREAM;
  };
  const std::vector<Case> cases = {
      {"a name holding a forged line", forged, &a},
      {"the same name, another type of socket", forged, &packets, SOCK_SEQPACKET},
      {"a name holding a NUL", nul, &b},
      {"its part before the NUL", "\0kavo-diag-nul-"s + tag, nullptr},
      {"the name a forged line gives", "\0y"s, nullptr},
      {"a socket bound but not listening", "\0kavo-diag-bound-"s + tag, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = unix_listener_at(c.address, c.type);
    ASSERT_TRUE(found) << std::strerror(found.error());
    if (c.expected == nullptr) {
      EXPECT_FALSE(*found);
    } else {
      ASSERT_TRUE(*found);
      EXPECT_EQ(**found, of_fd(c.expected->get()).ino);
    }
  }
  // The far end of an accepted connection is the socket that connected.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, forged.data(), forged.size());
  const UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address),
                      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + forged.size())),
            0);
  const UniqueFd accepted(::accept4(a.get(), nullptr, nullptr, SOCK_CLOEXEC));
  const auto peer = unix_peer_of(accepted.get());
  ASSERT_TRUE(peer) << std::strerror(peer.error());
  EXPECT_EQ(*peer, of_fd(client.get()).ino);
  EXPECT_FALSE(unix_peer_of(a.get()));
}

}  // namespace
}  // namespace kavo::infrastructure
