// Listing, removal and links of the local file system, on real folders.
#include "infrastructure/fs/local_file_system.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure {
namespace {

using testing::slurp;
using testing::spit;
using testing::TempDir;

std::vector<domain::DirEntry> sorted(std::vector<domain::DirEntry> v) {
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return v;
}

TEST(LocalFileSystem, ListsEntriesWithoutFollowingLinks) {
  TempDir dir;
  LocalFileSystem fs;
  spit(dir / "f/plain", "x");
  spit(dir / "f/.hidden", "x");
  spit(dir / "f/bad\xff\xc3name", "x");
  std::filesystem::create_directories(dir / "f/sub");
  ASSERT_TRUE(fs.symlink("sub", dir / "f/link-to-sub"));
  ASSERT_TRUE(fs.symlink("gone", dir / "f/dangling"));

  auto listed = fs.list(dir / "f");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(sorted(*listed), (std::vector<domain::DirEntry>{
                                 {".hidden", false},
                                 {"bad\xEF\xBF\xBD\xEF\xBF\xBDname", false},
                                 {"dangling", false},
                                 {"link-to-sub", false},
                                 {"plain", false},
                                 {"sub", true},
                             }));
  EXPECT_EQ(fs.list(dir / "f/sub"), std::vector<domain::DirEntry>{});
  EXPECT_EQ(std::filesystem::read_symlink(dir / "f/link-to-sub"), "sub") << "target kept as given";
  EXPECT_EQ(fs.exists(dir / "f/link-to-sub"), true);
  EXPECT_EQ(fs.exists(dir / "f/dangling"), false);
}

// A confined agent can plant links in a project's own folder: listing,
// asking after and removing there never goes through one.
TEST(LocalFileSystem, AProjectsOwnFolderIsReachedWithoutFollowingLinks) {
  TempDir dir;
  LocalFileSystem fs;
  spit(dir / "outside/x.json", "kept");
  spit(dir / "p/.kavoi/own.json", "{}");
  ASSERT_TRUE(fs.symlink(dir / "outside", dir / "p/.kavoi/tickets"));
  ASSERT_TRUE(fs.symlink(dir / "outside/x.json", dir / "p/.kavoi/doc.json"));
  const auto refusal = [](const std::string& path) {
    return "filesystem io failed: " + path +
           ": refused, a symbolic link stands in the way (links are not followed here)";
  };
  const auto shown = [](const auto& r) {
    return r ? std::string("ok") : std::string(r.error().message());
  };

  struct Case {
    const char* what;
    std::string got, want;
  };
  for (const Case& c : std::vector<Case>{
           {"list through a linked folder", shown(fs.list(dir / "p/.kavoi/tickets")),
            refusal(dir / "p/.kavoi/tickets")},
           {"exists of a linked document", shown(fs.exists(dir / "p/.kavoi/doc.json")),
            refusal(dir / "p/.kavoi/doc.json")},
           {"exists beneath a linked folder", shown(fs.exists(dir / "p/.kavoi/tickets/x.json")),
            refusal(dir / "p/.kavoi/tickets/x.json")},
           {"remove beneath a linked folder", shown(fs.remove_file(dir / "p/.kavoi/tickets/x.json")),
            refusal(dir / "p/.kavoi/tickets/x.json")},
       })
    EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(slurp(dir / "outside/x.json"), "kept");

  EXPECT_EQ(fs.exists(dir / "p/.kavoi/own.json"), true);
  EXPECT_EQ(fs.exists(dir / "p/.kavoi/none.json"), false);
  EXPECT_EQ(sorted(*fs.list(dir / "p/.kavoi")),
            (std::vector<domain::DirEntry>{{"doc.json", false}, {"own.json", false}, {"tickets", false}}));
  // The link itself goes, not what it names.
  EXPECT_TRUE(fs.remove_file(dir / "p/.kavoi/doc.json"));
  EXPECT_TRUE(fs.remove_file(dir / "p/.kavoi/none/x.json"));
  EXPECT_TRUE(fs.remove_file(dir / "p/.kavoi/own.json"));
  EXPECT_EQ(fs.exists(dir / "p/.kavoi/own.json"), false);
  EXPECT_EQ(slurp(dir / "outside/x.json"), "kept");
}

TEST(LocalFileSystem, FailuresNameThePathAsGiven) {
  TempDir dir;
  LocalFileSystem fs;
  spit(dir / "file", "0123456789");
  ASSERT_TRUE(fs.symlink("file", dir / "link"));
  struct Case {
    const char* what;
    std::string got;
    std::string want;  // a prefix for the system's own wording
  };
  const Case cases[] = {
      {"list missing", fs.list(dir / "none/").error().message(),
       "path not found: " + (dir / "none/")},
      {"list a file", fs.list(dir / "file").error().message(),
       "filesystem io failed: " + (dir / "file") + ": "},
      {"remove a folder", fs.remove_file(dir.path()).error().message(),
       "filesystem io failed: " + dir.path() + ": "},
      {"link over a link", fs.symlink("x", dir / "link").error().message(),
       "filesystem io failed: " + (dir / "link") + ": "},
      {"link in a missing folder", fs.symlink("x", dir / "none/link").error().message(),
       "path not found: " + (dir / "none/link")},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.got.starts_with(c.want)) << c.what << ": " << c.got;

  EXPECT_TRUE(fs.remove_file(dir / "never-made")) << "a missing file is already removed";
  ASSERT_TRUE(fs.write(dir / "file", "abc"));
  EXPECT_EQ(slurp(dir / "file"), "abc") << "shorter content leaves no tail";
  ASSERT_TRUE(fs.remove_file(dir / "file"));
  EXPECT_FALSE(testing::exists(dir / "file"));
}

// A private write leaves the file readable by its owner only, also when it
// replaces a file that others could read; a plain write keeps the mode.
TEST(LocalFileSystem, PrivateWrite) {
  TempDir dir;
  LocalFileSystem fs;
  const std::string path = dir / "opencode.json";
  spit(path, "old");
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(fs.write_private(path, "secret"));
  EXPECT_EQ(slurp(path), "secret");
  EXPECT_EQ(testing::mode_of(path), 0600u);
  ASSERT_TRUE(fs.write_private(dir / "new.json", "s"));
  EXPECT_EQ(testing::mode_of(dir / "new.json"), 0600u);
  ASSERT_TRUE(fs.write(path, "plain"));
  EXPECT_EQ(testing::mode_of(path), 0600u);
  const auto missing = fs.write_private(dir / "no/such/file", "s");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), domain::FsError(domain::FsError::NotFound{dir / "no/such/file"}));
}

}  // namespace
}  // namespace kavo::infrastructure
