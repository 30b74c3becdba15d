#include "infrastructure/fs/atomic_write.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure {
namespace {

using testing::mode_of;
using testing::names_in;
using testing::slurp;
using testing::spit;
using testing::TempDir;

mode_t current_umask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

TEST(ReplaceFile, PermissionBits) {
  struct Case {
    const char* name;
    int existing;  // -1: no file before
    FileMode mode;
    unsigned expected;
  };
  const unsigned fresh = 0666 & ~current_umask();
  const Case cases[] = {
      {"new file: 0666 less umask", -1, FileMode::Inherit, fresh},
      {"existing file keeps its bits", 0640, FileMode::Inherit, 0640},
      {"existing executable keeps its bits", 0755, FileMode::Inherit, 0755},
      {"new private file", -1, FileMode::Private, 0600},
      {"private over a readable file", 0644, FileMode::Private, 0600},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string doc = dir / "doc.json";
    if (c.existing >= 0) {
      spit(doc, "old");
      ::chmod(doc.c_str(), static_cast<mode_t>(c.existing));
    }
    ASSERT_TRUE(replace_file(doc, "new", c.mode)) << c.name;
    EXPECT_EQ(slurp(doc), "new") << c.name;
    EXPECT_EQ(mode_of(doc), c.expected) << c.name;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.json"}) << c.name;
  }
}

TEST(ReplaceFile, WritesThroughASymbolicLink) {
  TempDir dir;
  spit(dir / "real/doc.json", "old");
  ::symlink("real/doc.json", (dir / "link.json").c_str());
  ASSERT_TRUE(replace_file(dir / "link.json", "new"));
  EXPECT_EQ(slurp(dir / "real/doc.json"), "new");
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "link.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"doc.json"});
}

TEST(ReplaceFile, FailuresNameTheDocumentAndLeaveNothingBehind) {
  TempDir dir;
  const std::string missing = dir / "no/such/doc.json";
  auto r = replace_file(missing, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "path not found: " + missing);
  EXPECT_FALSE(testing::exists(dir / "no"));

  // A folder where the document should be: the rename fails.
  ::mkdir((dir / "folder.json").c_str(), 0755);
  r = replace_file(dir / "folder.json", "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().message().starts_with("filesystem io failed: " + (dir / "folder.json") + ": "))
      << r.error().message();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"folder.json"});
}

TEST(ReplaceFile, RefusedFolderIsPermissionDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root is never refused";
  TempDir dir;
  ::mkdir((dir / "locked").c_str(), 0555);
  auto r = replace_file(dir / "locked/doc.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "permission denied: " + (dir / "locked/doc.json"));
}

TEST(ReplaceFile, ADocumentTheUserMadeReadOnlyIsPermissionDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  for (const FileMode mode : {FileMode::Inherit, FileMode::Private}) {
    TempDir dir;
    const std::string doc = dir / "doc.json";
    spit(doc, "old");
    ::chmod(doc.c_str(), 0444);
    auto r = replace_file(doc, "new", mode);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "permission denied: " + doc);
    EXPECT_EQ(slurp(doc), "old");
    EXPECT_EQ(mode_of(doc), 0444u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.json"});
  }
}

// The child rewrites the document in a loop with versions of very
// different sizes; killed at any moment, the document must hold one of
// them whole.
TEST(ReplaceFile, SurvivesAWriterKilledAtAnyMoment) {
  TempDir dir;
  const std::string doc = dir / "doc.json";
  auto version = [](int i) {
    return std::string(static_cast<std::size_t>(1 + (i % 7) * 20000),
                       static_cast<char>('a' + i % 26));
  };
  ASSERT_TRUE(replace_file(doc, version(0)));
  std::mt19937 rng(12345);
  for (int round = 0; round < 50; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 1;; ++i) (void)replace_file(doc, version(i));
    }
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 20000)(rng));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string now = slurp(doc);
    ASSERT_FALSE(now.empty()) << "round " << round;
    EXPECT_EQ(now, std::string(now.size(), now[0])) << "round " << round << ": torn";
    EXPECT_EQ((now.size() - 1) % 20000, 0u) << "round " << round << ": torn";
  }
  // The killed writers may leave hidden siblings; the document is whole.
  for (const std::string& name : names_in(dir.path()))
    EXPECT_TRUE(name == "doc.json" || (name.starts_with(".doc.json.") && name.ends_with(".tmp")))
        << name;
}

TEST(ReplaceFile, AFullDiskLeavesTheOldDocumentAndNoSibling) {
  TempDir dir;
  const std::string doc = dir / "doc.json";
  spit(doc, "old content");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Writes past 4 KiB fail with EFBIG instead of killing the process.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto r = replace_file(doc, std::string(100000, 'x'));
    const bool named = !r && r.error().message().starts_with("filesystem io failed: " + doc + ": ");
    ::_exit(named ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail naming the document";
  EXPECT_EQ(slurp(doc), "old content");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.json"});
}

TEST(LocalFileSystem, ReadExistsAndFolders) {
  TempDir dir;
  LocalFileSystem fs;
  spit(dir / "a/file", std::string("\xff\x00bytes", 7));
  EXPECT_EQ(fs.read(dir / "a/file"), std::string("\xff\x00bytes", 7)) << "bytes, not text";
  EXPECT_EQ(fs.read(dir / "a/none").error().message(), "path not found: " + (dir / "a/none"));
  EXPECT_TRUE(fs.read(dir / "a").error().message().starts_with("filesystem io failed: "));

  EXPECT_EQ(fs.exists(dir / "a"), true);
  EXPECT_EQ(fs.exists(dir / "a/file"), true);
  EXPECT_EQ(fs.exists(dir / "a/none"), false);
  EXPECT_FALSE(fs.exists(dir / "a/file/below")) << "a file as a folder is an error, not false";

  ASSERT_TRUE(fs.create_dir_all(dir / "x/y/z/"));
  ASSERT_TRUE(fs.create_dir_all(dir / "x/y"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "x/y/z"));
  EXPECT_TRUE(fs.create_dir_all(dir / "a/file/sub")
                  .error()
                  .message()
                  .starts_with("filesystem io failed: " + (dir / "a/file/sub")));

  ASSERT_TRUE(fs.write(dir / "a/file", "abc"));
  EXPECT_EQ(slurp(dir / "a/file"), "abc");
  EXPECT_EQ(fs.write(dir / "b/file", "abc").error().message(),
            "path not found: " + (dir / "b/file"));
}

// What `read` would refuse is never written: the bound is the same.
TEST(LocalFileSystem, WritesNothingItCouldNotReadBack) {
  TempDir dir;
  LocalFileSystem fs;
  const std::string doc = dir / "doc.json";
  const std::string at_bound(domain::kDocumentMaxBytes, 'x');
  ASSERT_TRUE(fs.write(doc, at_bound));
  EXPECT_EQ(fs.read(doc)->size(), domain::kDocumentMaxBytes);
  const std::string over = at_bound + "x";
  const std::string refused = fmt::format(
      "{} not written: {} bytes is larger than {} bytes, the most read "
      "here",
      doc, over.size(), domain::kDocumentMaxBytes);
  EXPECT_EQ(fs.write(doc, over).error().message(), refused);
  EXPECT_EQ(fs.write_private(doc, over).error().message(), refused);
  EXPECT_EQ(fs.read(doc)->size(), domain::kDocumentMaxBytes);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.json"});
}

}  // namespace
}  // namespace kavo::infrastructure
