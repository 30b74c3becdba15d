// Kavo records a folder's trust in ~/.claude.json while Claude Code saves
// the same file: both take Claude Code's lock, so neither loses a save.
#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "application/agent/lifecycle/claude_trust.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::application {
namespace {

namespace infra = infrastructure;

constexpr int kSaves = 1000;
constexpr int kTrusts = 150;

// Claude Code's save, as its proper-lockfile takes the lock: the folder
// "<file>.lock" made with mkdir, the file read under it, changed and
// renamed into place, the folder removed. Each save counts itself in the
// file. Written with system calls only: it runs in a forked child.
int save_like_claude_code(const std::string& file, int saves) {
  const std::string lock = file + ".lock";
  const std::string temporary = file + ".claude-tmp";
  for (int i = 0; i < saves; ++i) {
    while (::mkdir(lock.c_str(), 0777) != 0) {
      if (errno != EEXIST) return 2;
      ::usleep(100);
    }
    std::string text;
    if (const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
      char buf[65536];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
      ::close(fd);
    }
    auto state = json::parse(text.empty() ? std::string("{}") : text);
    if (!state) return 3;
    const json::Value* count = state->find("claudeSaves");
    json::Object members = state->to_object();
    std::erase_if(members, [](const json::ObjectEntry& m) { return m.first == "claudeSaves"; });
    members.emplace_back("claudeSaves",
                         json::Value(static_cast<std::uint64_t>(count ? count->as_unsigned() + 1 : 1)));
    const std::string out = json::write(json::Value(std::move(members)));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return 4;
    ::close(fd);
    if (::rename(temporary.c_str(), file.c_str()) != 0) return 5;
    ::rmdir(lock.c_str());
  }
  return 0;
}

TEST(ClaudeTrustLock, NoSaveOfEitherSideIsLost) {
  infra::testing::TempDir home;
  const std::string file = home / ".claude.json";
  infra::testing::spit(file, R"({"userID":"u"})");
  const pid_t claude = ::fork();
  ASSERT_GE(claude, 0);
  if (claude == 0) ::_exit(save_like_claude_code(file, kSaves));

  infra::LocalFileSystem fs;
  for (int i = 0; i < kTrusts; ++i) {
    const auto recorded = record_claude_folder_trust(fs, file, fmt::format("/r/run-{}", i));
    EXPECT_TRUE(recorded) << recorded.error().message();
  }
  int status = 0;
  ASSERT_EQ(::waitpid(claude, &status, 0), claude);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const auto state = json::parse(infra::testing::slurp(file));
  ASSERT_TRUE(state);
  ASSERT_NE(state->find("claudeSaves"), nullptr);
  EXPECT_EQ(state->find("claudeSaves")->as_unsigned(), static_cast<std::uint64_t>(kSaves));
  EXPECT_EQ(state->find("userID")->as_string(), "u");
  const json::Value* projects = state->find("projects");
  ASSERT_NE(projects, nullptr);
  for (int i = 0; i < kTrusts; ++i) {
    const json::Value* entry = projects->find(fmt::format("/r/run-{}", i));
    ASSERT_NE(entry, nullptr) << i;
    EXPECT_TRUE(entry->find("hasTrustDialogAccepted")->as_bool()) << i;
  }
  EXPECT_FALSE(infra::testing::exists(file + ".lock"));
}

}  // namespace
}  // namespace kavo::application
