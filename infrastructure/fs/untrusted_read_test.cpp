#include "infrastructure/fs/untrusted_read.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <variant>

#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure {
namespace {

using testing::spit;
using testing::TempDir;

// A project as a hostile agent leaves it: a context file linked inside and
// out, special files and links to them, a file past the bound.
struct PlantedProject {
  TempDir dir;
  std::string root = dir / "project";
  std::string outside = dir / "outside";
  UniqueFd socket_fd;

  void link(const std::string& target, const std::string& at) {
    ASSERT_EQ(::symlink(target.c_str(), (root + "/" + at).c_str()), 0) << at;
  }

  PlantedProject() {
    spit(root + "/AGENTS.md", "# Agents\n");
    spit(root + "/docs/guide.md", "guide\n");
    spit(root + "/exactly.md", std::string(16, 'x'));
    spit(root + "/past.md", std::string(17, 'x'));
    spit(outside + "/secret", "theirs");
    link("AGENTS.md", "CLAUDE.md");
    link("docs", "docs-link");
    link("docs/../AGENTS.md", "climbing-inside.md");
    link(outside + "/secret", "out.md");
    link("../outside/secret", "out-relative.md");
    link("/dev/zero", "zero.md");
    link("/proc/self/root/etc/hostname", "magic.md");
    link("loop-b.md", "loop-a.md");
    link("loop-a.md", "loop-b.md");
    link("fifo.md", "to-fifo.md");
    link(outside, "outside-folder");
    link(root + "/AGENTS.md", "absolute-inside.md");
    link(root + "/docs", "absolute-docs");
    link(root + "/docs/../out.md", "absolute-to-out.md");
    EXPECT_EQ(::mkfifo((root + "/fifo.md").c_str(), 0600), 0);
    socket_fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = root + "/socket.md";
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(socket_fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  }
};

// Every case answers at once: a FIFO waited on would hang the test, and
// /dev/zero read to its end would never stop.
TEST(ReadUntrusted, ReadsOnlyRegularFilesBeneathTheRootWithinTheBound) {
  PlantedProject p;
  const std::string r = p.root;
  struct Case {
    const char* relative;
    bool inner_links;
    // The bytes, or the refusal's text after the path.
    std::string expected;
    bool ok;
    std::string resolved = {};
  };
  const Case cases[] = {
      {"AGENTS.md", true, "# Agents\n", true, r + "/AGENTS.md"},
      {"AGENTS.md", false, "# Agents\n", true, r + "/AGENTS.md"},
      {"CLAUDE.md", true, "# Agents\n", true, r + "/AGENTS.md"},
      {"docs-link/guide.md", true, "guide\n", true, r + "/docs/guide.md"},
      {"climbing-inside.md", true, "# Agents\n", true, r + "/AGENTS.md"},
      {"exactly.md", false, std::string(16, 'x'), true, r + "/exactly.md"},
      {"CLAUDE.md", false, " is a link, and no link is followed in the project", false},
      {"docs-link/guide.md", false, " is a link, and no link is followed in the project", false},
      // An absolute link to a place inside is followed as a relative one.
      {"absolute-inside.md", true, "# Agents\n", true, r + "/AGENTS.md"},
      {"absolute-docs/guide.md", true, "guide\n", true, r + "/docs/guide.md"},
      {"absolute-inside.md", false, " is a link, and no link is followed in the project", false},
      {"out.md", true, " is a link to " + p.outside + "/secret, which leaves the project", false},
      {"out-relative.md", true, " is a link to ../outside/secret, which leaves the project",
       false},
      {"outside-folder/secret", true,
       " is reached through outside-folder, a link to " + p.outside + ", which leaves the project",
       false},
      {"absolute-to-out.md", true,
       " is reached through out.md, a link to " + p.outside + "/secret, which leaves the project",
       false},
      {"zero.md", true, " is a link to /dev/zero, which leaves the project", false},
      {"zero.md", false, " is a link, and no link is followed in the project", false},
      {"magic.md", true,
       " is a link to /proc/self/root/etc/hostname, which leaves the project", false},
      {"loop-a.md", true,
       " is a link that is not followed in the project (a loop, or a link through /proc)", false},
      {"fifo.md", true, " is a FIFO, not a regular file", false},
      {"to-fifo.md", true, " is a FIFO, not a regular file", false},
      {"fifo.md", false, " is a FIFO, not a regular file", false},
      {"socket.md", true, " is a socket, not a regular file", false},
      {"docs", true, " is a folder, not a regular file", false},
      {"past.md", false, " is larger than 16 bytes, the most read here", false},
      {"../outside/secret", true, " leaves the project", false},
      {"/etc/hostname", false, " leaves the project", false},
  };
  for (const Case& c : cases) {
    const domain::UntrustedFile file{p.root, c.relative, c.inner_links, 16, "the project"};
    auto got = read_untrusted(file);
    const std::string label = std::string(c.relative) + (c.inner_links ? " (inner links)" : "");
    if (c.ok) {
      ASSERT_TRUE(got) << label << ": " << got.error().message();
      EXPECT_EQ(got->bytes, c.expected) << label;
      EXPECT_EQ(got->resolved, c.resolved) << label;
      // The same through the port.
      EXPECT_EQ(LocalFileSystem().read_untrusted(file), got) << label;
    } else {
      ASSERT_FALSE(got) << label;
      EXPECT_TRUE(std::holds_alternative<domain::FsError::Refused>(got.error().value)) << label;
      EXPECT_EQ(got.error().message(), r + "/" + c.relative + c.expected) << label;
    }
  }
  auto missing = read_untrusted({p.root, "none.md", true, 16, "the project"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), domain::FsError(domain::FsError::NotFound{r + "/none.md"}));
}

// A file whose size its status does not tell (as /proc gives them) is
// stopped while read, one byte past the bound.
TEST(ReadUntrusted, TheBoundHoldsWhileReading) {
  auto status = read_untrusted({"/proc/self", "status", false, 64, "/proc"});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "/proc/self/status is larger than 64 bytes, the most read here");
  auto whole = read_untrusted({"/proc/self", "status", false, 1 << 20, "/proc"});
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_TRUE(whole->bytes.starts_with("Name:")) << whole->bytes;
}

// Every read of the port, untrusted or not, refuses what is not a regular
// file at once instead of waiting on it or reading it without end.
TEST(LocalFileSystemRead, RefusesSpecialFilesAtOnce) {
  PlantedProject p;
  LocalFileSystem fs;
  const std::pair<std::string, std::string> cases[] = {
      {p.root + "/fifo.md", " is a FIFO, not a regular file"},
      {p.root + "/to-fifo.md", " is a FIFO, not a regular file"},
      {p.root + "/zero.md", " is a device, not a regular file"},
      {"/dev/zero", " is a device, not a regular file"},
  };
  for (const auto& [path, reason] : cases) {
    auto got = fs.read(path);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error(), domain::FsError(domain::FsError::Refused{path + reason}));
  }
  EXPECT_EQ(fs.read(p.root + "/CLAUDE.md"), "# Agents\n");
}

}  // namespace
}  // namespace kavo::infrastructure
