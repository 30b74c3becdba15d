#include "infrastructure/fs/beneath.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "infrastructure/fs/atomic_write.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure {
namespace {

using testing::exists;
using testing::names_in;
using testing::slurp;
using testing::spit;
using testing::TempDir;

// A project whose own folder holds a document, and links planted by an
// agent that point outside it.
struct Planted {
  TempDir dir;
  std::string root = dir / "project";
  std::string outside = dir / "outside";
  Planted() {
    spit(root + "/.kavoi/doc.json", "mine");
    spit(outside + "/secret", "theirs");
    ::symlink((outside + "/secret").c_str(), (root + "/.kavoi/link.json").c_str());
    ::symlink(outside.c_str(), (root + "/.kavoi/folder").c_str());
    ::symlink((outside + "/fresh").c_str(), (root + "/.kavoi/dangling.json").c_str());
  }
};

TEST(Beneath, OpensOnlyWhatLiesBeneathWithoutLinks) {
  struct Case {
    const char* relative;
    int flags;
    int error;  // 0: opened
  };
  const Case cases[] = {
      {".kavoi/doc.json", O_RDONLY, 0},
      {"./.kavoi//doc.json", O_RDONLY, 0},
      {"", O_RDONLY | O_DIRECTORY, 0},
      {".kavoi", O_PATH | O_DIRECTORY, 0},
      {".kavoi/missing.json", O_RDONLY, ENOENT},
      {".kavoi/link.json", O_RDONLY, ELOOP},
      {".kavoi/link.json", O_PATH, ELOOP},
      {".kavoi/link.json", O_WRONLY | O_TRUNC, ELOOP},
      {".kavoi/dangling.json", O_WRONLY | O_CREAT, ELOOP},
      {".kavoi/folder", O_RDONLY | O_DIRECTORY, ELOOP},
      {".kavoi/folder", O_PATH, ELOOP},
      {".kavoi/folder/secret", O_RDONLY, ELOOP},
      {".kavoi/folder/new", O_WRONLY | O_CREAT, ELOOP},
      {"../outside/secret", O_RDONLY, EXDEV},
      {".kavoi/../../outside/secret", O_RDONLY, EXDEV},
      {"/etc/hostname", O_RDONLY, EXDEV},
  };
  for (const auto how : {beneath::Resolve::Auto, beneath::Resolve::Walk}) {
    Planted p;
    auto root = beneath::open_root(p.root);
    ASSERT_TRUE(root);
    for (const Case& c : cases) {
      const auto label = std::string(c.relative) + (how == beneath::Resolve::Walk ? " (walk)" : "");
      auto fd = beneath::open(root->get(), c.relative, c.flags, 0644, how);
      if (c.error == 0) {
        EXPECT_TRUE(fd) << label << ": " << (fd ? 0 : fd.error());
      } else {
        ASSERT_FALSE(fd) << label;
        EXPECT_EQ(fd.error(), c.error) << label;
      }
    }
    EXPECT_EQ(slurp(p.outside + "/secret"), "theirs");
    EXPECT_EQ(names_in(p.outside), std::vector<std::string>{"secret"});
  }
}

TEST(Beneath, MakesFoldersButNeverThroughALink) {
  Planted p;
  auto root = beneath::open_root(p.root);
  ASSERT_TRUE(root);
  EXPECT_TRUE(beneath::make_folders(root->get(), ".kavoi/requests/alice"));
  EXPECT_TRUE(exists(p.root + "/.kavoi/requests/alice"));
  EXPECT_TRUE(beneath::make_folders(root->get(), ".kavoi/requests/alice"));  // already there

  auto through = beneath::make_folders(root->get(), ".kavoi/folder/made");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error(), ELOOP);
  auto over_file = beneath::make_folders(root->get(), ".kavoi/doc.json/made");
  ASSERT_FALSE(over_file);
  EXPECT_EQ(over_file.error(), ENOTDIR);
  EXPECT_EQ(names_in(p.outside), std::vector<std::string>{"secret"});
}

TEST(Beneath, OwnedPathsAreThoseInAProjectsOwnFolder) {
  struct Case {
    const char* path;
    const char* root;  // nullptr: not owned
    const char* relative;
  };
  const Case cases[] = {
      {"/work/app/.kavoi/live-state.json", "/work/app", ".kavoi/live-state.json"},
      {"/work/app/.kavoi", "/work/app", ".kavoi"},
      {"/work/app//.kavoi/run/a/.kavoi/x", "/work/app", ".kavoi/run/a/.kavoi/x"},
      {"/.kavoi/a", "/", ".kavoi/a"},
      {"/work/app/.kavoix/a", nullptr, nullptr},
      {"/work/app/x.kavoi/a", nullptr, nullptr},
      {"/work/app/src/main.cpp", nullptr, nullptr},
      {".kavoi/a", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const auto own = beneath::owned(c.path);
    if (!c.root) {
      EXPECT_FALSE(own) << c.path;
      continue;
    }
    ASSERT_TRUE(own) << c.path;
    EXPECT_EQ(own->root, c.root) << c.path;
    EXPECT_EQ(own->relative, c.relative) << c.path;
  }
}

// The file-system port and the atomic replace refuse a planted link in a
// project's own folder, name the path and leave the outside untouched.
TEST(Beneath, StoresRefuseLinksPlantedInTheProjectsFolder) {
  Planted p;
  LocalFileSystem fs;
  const std::string link = p.root + "/.kavoi/link.json";
  const std::string through = p.root + "/.kavoi/folder/secret";

  auto replaced = replace_file(link, "agent text");
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().message().find(link), std::string::npos);
  EXPECT_NE(replaced.error().message().find("symbolic link"), std::string::npos);
  EXPECT_FALSE(fs.write(p.root + "/.kavoi/dangling.json", "agent text"));
  EXPECT_FALSE(fs.write_private(through, "agent text"));
  EXPECT_FALSE(fs.read(link));
  EXPECT_FALSE(fs.read(through));
  EXPECT_FALSE(fs.create_dir_all(p.root + "/.kavoi/folder/sub"));

  EXPECT_EQ(slurp(p.outside + "/secret"), "theirs");
  EXPECT_EQ(names_in(p.outside), std::vector<std::string>{"secret"});
  // Nothing was left beside the link either.
  EXPECT_TRUE(::access(link.c_str(), F_OK) == 0);
  EXPECT_EQ(names_in(p.root + "/.kavoi").size(), 4u);

  // A document that is a plain file is written and read as before.
  ASSERT_TRUE(fs.write(p.root + "/.kavoi/doc.json", "new"));
  EXPECT_EQ(*fs.read(p.root + "/.kavoi/doc.json"), "new");
  ASSERT_TRUE(fs.create_dir_all(p.root + "/.kavoi/sub/deeper"));
  ASSERT_TRUE(fs.write(p.root + "/.kavoi/sub/deeper/d.json", "d"));
  EXPECT_EQ(slurp(p.root + "/.kavoi/sub/deeper/d.json"), "d");
}

}  // namespace
}  // namespace kavo::infrastructure
