// The plugin package store on real folders, with archives made by `zip`
// and unpacked by `unzip`; and the plugin registry document.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/invariant.hpp"
#include "infrastructure/plugin/package_store.hpp"
#include "infrastructure/plugin/registry_store.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure::plugin {
namespace {

using domain::PluginStoreError;
using testing::exists;
using testing::names_in;
using testing::slurp;
using testing::spit;
using testing::TempDir;

using Files = std::map<std::string, std::string>;

const Files kPackage = {
    {"kavo-plugin.json", R"({"id":"acme"})"},
    {"dist/main.js", "console.log(1)"},
    {".hidden", "dot"},
};

void run(const std::string& cmd) {
  const int rc = std::system(cmd.c_str());
  ASSERT_EQ(rc, 0) << cmd;
}

domain::PluginId plugin_id(const char* text) {
  auto id = domain::PluginId::create(text);
  KAVO_INVARIANT(id.has_value(), "test plugin id is valid");
  return *id;
}

template <class R>
std::string message_of(const R& r) {
  return r ? "ok" : r.error().message();
}

// The wire names of the removal outcomes.
std::string outcome(const Result<std::optional<bool>, PluginStoreError>& r) {
  if (!r) return r.error().message();
  if (!*r) return "notFound";
  return **r ? "tombstoned" : "removed";
}

class PackageStore : public ::testing::Test {
 protected:
  std::string source(const std::string& name, const Files& files) {
    const std::string dir = tmp / name;
    std::filesystem::create_directories(dir);
    for (const auto& [path, bytes] : files) spit(dir + "/" + path, bytes);
    return dir;
  }
  // A zip of the folder's contents (links stored as links).
  std::string archive(const std::string& folder) {
    const std::string zip = folder + ".zip";
    run("cd '" + folder + "' && zip -qry '" + zip + "' .");
    return zip;
  }
  std::string hash_of(const Files& files) {
    static int n = 0;
    const auto staged = store.install_from_directory(source("h" + std::to_string(++n), files));
    EXPECT_TRUE(staged.has_value()) << message_of(staged);
    return staged ? staged->content_hash.text() : "";
  }
  domain::PluginPackageRef install(const Files& files, const char* id) {
    static int n = 0;
    auto staged = store.install_from_directory(source("i" + std::to_string(++n), files));
    KAVO_INVARIANT(staged.has_value(), "test package stages");
    auto ref = store.commit_install(*staged, plugin_id(id));
    EXPECT_TRUE(ref.has_value()) << message_of(ref);
    return ref ? *ref : domain::PluginPackageRef{};
  }

  TempDir tmp;
  std::string root = tmp / "data/plugins";
  FsPluginPackageStore store{root};
};

TEST_F(PackageStore, ArchiveAndFolderStageTheSameFiles) {
  const std::string dir = source("pkg", kPackage);
  const std::string zip = archive(dir);
  const auto from_zip = store.install_from_archive(zip);
  ASSERT_TRUE(from_zip.has_value()) << message_of(from_zip);
  const auto from_dir = store.install_from_directory(dir);
  ASSERT_TRUE(from_dir.has_value()) << message_of(from_dir);

  EXPECT_EQ(from_zip->source, domain::PluginInstallSource(domain::PluginInstallArchive{zip}));
  EXPECT_EQ(from_dir->source, domain::PluginInstallSource(domain::PluginInstallDirectory{dir}));
  EXPECT_EQ(from_zip->content_hash, from_dir->content_hash);
  EXPECT_EQ(from_zip->content_hash.text().size(), 64u);
  for (const auto* staged : {&*from_zip, &*from_dir}) {
    EXPECT_TRUE(staged->staging_dir.starts_with(root + "/_staging/stage-")) << staged->staging_dir;
    EXPECT_EQ(slurp(staged->staging_dir + "/.hidden"), "dot");
    EXPECT_EQ(slurp(staged->staging_dir + "/dist/main.js"), "console.log(1)");
  }
  EXPECT_NE(from_zip->staging_dir, from_dir->staging_dir);
  const auto manifest = store.read_manifest({from_zip->staging_dir, std::nullopt});
  EXPECT_EQ(manifest, std::string(R"({"id":"acme"})"));
}

TEST_F(PackageStore, BadArchivesAndFoldersAreRefused) {
  const std::string nested = source("nested", {{"inner/kavo-plugin.json", "{}"}});
  const std::string not_zip = tmp / "not.zip";
  spit(not_zip, "this is no archive");
  const std::string linked = source("linked", kPackage);
  ::symlink("/etc/passwd", (linked + "/passwd").c_str());
  const std::string fifo = source("fifo", kPackage);
  ::mkfifo((fifo + "/pipe").c_str(), 0600);
  const std::string linked_inside = source("linked-inside", kPackage);
  ::symlink("main.js", (linked_inside + "/dist/alias.js").c_str());
  // Two files, then the second renamed to the first in the archive itself.
  Files twice = kPackage;
  twice["a.txt"] = "one";
  twice["b.txt"] = "two";
  const std::string repeated = archive(source("twice", twice));
  std::string bytes = slurp(repeated);
  for (std::size_t at = bytes.find("b.txt"); at != std::string::npos; at = bytes.find("b.txt"))
    bytes.replace(at, 5, "a.txt");
  spit(repeated, bytes);

  struct Case {
    const char* name;
    std::function<Result<domain::StagedPluginPackage, PluginStoreError>()> install;
    std::string message;  // a prefix
  };
  const std::vector<Case> cases = {
      {"manifest in a sub-folder", [&] { return store.install_from_archive(archive(nested)); },
       "plugin package not found"},
      {"not an archive", [&] { return store.install_from_archive(not_zip); },
       "plugin package format error: unzip exited with status exit status: "},
      {"missing archive", [&] { return store.install_from_archive(tmp / "none.zip"); },
       "plugin package format error: unzip exited with status exit status: "},
      {"archive with a link", [&] { return store.install_from_archive(archive(linked)); },
       "invalid plugin package: symbolic link passwd"},
      {"archive holding a file twice", [&] { return store.install_from_archive(repeated); },
       "plugin package format error: the archive holds a.txt more than once"},
      {"folder without manifest", [&] { return store.install_from_directory(nested); },
       "plugin package not found"},
      // Copied without them, the linked asset would answer 404 once
      // installed.
      {"folder with a link", [&] { return store.install_from_directory(linked); },
       "invalid plugin package: symbolic link passwd"},
      {"folder with a link inside it", [&] { return store.install_from_directory(linked_inside); },
       "invalid plugin package: symbolic link dist/alias.js"},
      {"folder with a special file", [&] { return store.install_from_directory(fifo); },
       "invalid plugin package: special file pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = c.install();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
    EXPECT_TRUE(!exists(root + "/_staging") || names_in(root + "/_staging").empty())
        << "a refused package leaves its staged copy";
  }
  EXPECT_FALSE(exists(root + "/installed"));
}

// Started from a terminal, our standard input stays open and silent: an
// unzip that read it would wait for an answer for ever. Here a file named
// twice in two spellings, which the check before unpacking lets through and
// unzip asks about.
TEST_F(PackageStore, UnzipNeverWaitsOnOurInput) {
  Files twice = kPackage;
  twice["a.txt"] = "one";
  twice["b/a.txt"] = "two";
  const std::string repeated = archive(source("spelled", twice));
  std::string bytes = slurp(repeated);
  for (std::size_t at = bytes.find("b/a.txt"); at != std::string::npos; at = bytes.find("b/a.txt"))
    bytes.replace(at, 7, "./a.txt");
  spit(repeated, bytes);

  int silent[2];
  ASSERT_EQ(::pipe(silent), 0);
  const int ours = ::dup(0);
  ::dup2(silent[0], 0);
  auto staged =
      std::async(std::launch::async, [&] { return store.install_from_archive(repeated); });
  const bool answered = staged.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
  if (!answered) (void)!::write(silent[1], "N\n", 2);
  const auto r = staged.get();
  ::dup2(ours, 0);
  for (const int fd : {ours, silent[0], silent[1]}) ::close(fd);
  ASSERT_TRUE(answered) << "unzip waits on our input";
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "plugin package format error: unzip exited with status exit status: 1");
}

TEST_F(PackageStore, DiscardRemovesOnlyStagedCopies) {
  const auto staged = store.install_from_directory(source("pkg", kPackage));
  ASSERT_TRUE(staged.has_value()) << message_of(staged);
  ASSERT_TRUE(exists(staged->staging_dir));
  EXPECT_EQ(message_of(store.discard_staged(*staged)), "ok");
  EXPECT_FALSE(exists(staged->staging_dir));
  EXPECT_EQ(message_of(store.discard_staged(*staged)), "ok") << "already gone";

  install(kPackage, "acme");
  for (const std::string& elsewhere :
       {root + "/installed/acme", root + "/_staging/stage-1/../../installed/acme", tmp / "pkg",
        root + "/_staging"}) {
    SCOPED_TRACE(elsewhere);
    domain::StagedPluginPackage other = *staged;
    other.staging_dir = elsewhere;
    EXPECT_TRUE(message_of(store.discard_staged(other)).starts_with("invalid plugin package: "));
  }
  EXPECT_TRUE(exists(root + "/installed/acme/kavo-plugin.json"));
  EXPECT_TRUE(exists(tmp / "pkg/kavo-plugin.json"));
}

TEST_F(PackageStore, AMissingSourceFolderCreatesNothing) {
  const auto r = store.install_from_directory(tmp / "none");
  EXPECT_EQ(message_of(r), "plugin package not found");
  EXPECT_FALSE(exists(root));
}

TEST_F(PackageStore, ContentHashFollowsPathsAndContentsOnly) {
  const std::string base = hash_of(kPackage);
  auto with = [](Files f, auto change) {
    change(f);
    return f;
  };
  struct Case {
    const char* name;
    Files files;
    bool same;
  };
  const std::vector<Case> cases = {
      {"renamed file",
       with(kPackage,
            [](Files& f) {
              f.erase(".hidden");
              f[".hidden2"] = "dot";
            }),
       false},
      {"one byte changed", with(kPackage, [](Files& f) { f["dist/main.js"] = "console.log(2)"; }),
       false},
      {"moved to another folder",
       with(kPackage,
            [](Files& f) {
              f.erase("dist/main.js");
              f["lib/main.js"] = "console.log(1)";
            }),
       false},
      {"same files", kPackage, true},
  };
  for (const Case& c : cases) EXPECT_EQ(hash_of(c.files) == base, c.same) << c.name;

  const std::string dir = source("perm", kPackage);
  ::chmod((dir + "/dist/main.js").c_str(), 0700);
  std::filesystem::create_directories(dir + "/empty/deeper");
  EXPECT_EQ(store.install_from_directory(dir)->content_hash.text(), base);
}

// Digests computed with sha256sum over the documented byte sequence.
TEST_F(PackageStore, ContentHashDigestsComparedWhole) {
  EXPECT_EQ(hash_of({{"kavo-plugin.json", "{}"}}),
            "5ca370fad1c66fb6d40ea5594f27d5a36fbc5a6b50a5a255e96a2d632eff1577");
  // "a/b" sorts before "a-b": the separator ranks below every other byte.
  EXPECT_EQ(hash_of({{"a-b", "C"}, {"a/b", "B"}, {"kavo-plugin.json", "{}"}}),
            "4d65fc27bfbae45c8a073592a4810a2753fa93a4a461ad35b8e58e00ab161f68");
}

TEST_F(PackageStore, CommitReplacesAnOlderPackageWhole) {
  const auto first = install({{"kavo-plugin.json", "1"}, {"old-only.txt", "x"}}, "acme");
  EXPECT_EQ(first.location, root + "/installed/acme");
  EXPECT_EQ(first.id, plugin_id("acme"));
  // What an interrupted commit leaves behind.
  spit(root + "/installed/.acme-new/stale.txt", "stale");

  const auto second = install({{"kavo-plugin.json", "2"}, {"new.txt", "y"}}, "acme");
  EXPECT_EQ(second, first);
  EXPECT_EQ(names_in(root + "/installed"), std::vector<std::string>{"acme"});
  EXPECT_EQ(names_in(root + "/installed/acme"),
            (std::vector<std::string>{"kavo-plugin.json", "new.txt"}));
  EXPECT_EQ(store.read_manifest({"", plugin_id("acme")}), std::string("2"));
}

TEST_F(PackageStore, AFailedCommitKeepsTheInstalledPackage) {
  install({{"kavo-plugin.json", "1"}}, "acme");
  const std::string target = root + "/installed/acme";
  const auto staged = store.install_from_directory(source("v2", {{"kavo-plugin.json", "2"}}));
  ASSERT_TRUE(staged.has_value());

  FolderOps ops = FolderOps::real();
  auto real_rename = ops.rename;
  ops.rename = [&](const std::string& from, const std::string& to) {
    if (to == target && from.ends_with("-new")) return std::make_error_code(std::errc::io_error);
    return real_rename(from, to);
  };
  FsPluginPackageStore failing(root, ops);
  const auto r = failing.commit_install(*staged, plugin_id("acme"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("plugin package I/O error: ")) << r.error().message();
  EXPECT_EQ(slurp(target + "/kavo-plugin.json"), "1");

  // A staging folder that is gone fails before the installed one is touched.
  auto gone = *staged;
  gone.staging_dir = tmp / "gone";
  EXPECT_FALSE(store.commit_install(gone, plugin_id("acme")).has_value());
  EXPECT_EQ(slurp(target + "/kavo-plugin.json"), "1");
}

TEST_F(PackageStore, ListingKeepsOnlyFoldersWithValidIds) {
  EXPECT_EQ(store.list_installed(), std::vector<domain::PluginPackageRef>());
  install({{"kavo-plugin.json", "{}"}}, "acme");
  install({{"kavo-plugin.json", "{}"}}, "acme.tools");
  spit(root + "/installed/file.txt", "x");
  std::filesystem::create_directories(root + "/installed/Bad_Name");
  std::filesystem::create_directories(root + "/installed/.zed-new");
  ::symlink((root + "/installed/acme").c_str(), (root + "/installed/linked").c_str());
  auto listed = store.list_installed();
  ASSERT_TRUE(listed.has_value());
  std::sort(listed->begin(), listed->end(),
            [](const auto& a, const auto& b) { return a.location < b.location; });
  EXPECT_EQ(*listed, (std::vector<domain::PluginPackageRef>{
                         {root + "/installed/acme", plugin_id("acme")},
                         {root + "/installed/acme.tools", plugin_id("acme.tools")},
                     }));
}

TEST_F(PackageStore, RemovalDeletesOrMovesToTheTrash) {
  EXPECT_EQ(outcome(store.remove_package(plugin_id("acme"))), "notFound");
  EXPECT_FALSE(exists(root));
  EXPECT_EQ(message_of(store.read_manifest({"", plugin_id("acme")})), "plugin package not found");

  install({{"kavo-plugin.json", "{}"}}, "acme");
  EXPECT_EQ(outcome(store.remove_package(plugin_id("acme"))), "removed");
  EXPECT_EQ(names_in(root + "/installed"), std::vector<std::string>());

  install({{"kavo-plugin.json", "{}"}}, "acme");
  FolderOps ops = FolderOps::real();
  ops.remove_all = [](const std::string&) { return std::make_error_code(std::errc::io_error); };
  FsPluginPackageStore stuck(root, ops);
  EXPECT_EQ(outcome(stuck.remove_package(plugin_id("acme"))), "tombstoned");
  const auto trashed = names_in(root + "/_trash");
  ASSERT_EQ(trashed.size(), 1u);
  EXPECT_TRUE(trashed[0].starts_with("acme-")) << trashed[0];
  EXPECT_EQ(slurp(root + "/_trash/" + trashed[0] + "/kavo-plugin.json"), "{}");
  EXPECT_FALSE(exists(root + "/installed/acme"));
}

TEST(PackageStoreLabels, BundleUrlAndAppDataFolder) {
  FsPluginPackageStore store("/data/app/plugins");
  EXPECT_EQ(store.bundle_url(plugin_id("acme.tools"), "dist/main.js", "ab12"),
            "kavo-plugin://acme.tools/current/ab12/dist/main.js");
  EXPECT_EQ(store.bundle_url(plugin_id("acme"), "a b/%20#x.js", "ff"),
            "kavo-plugin://acme/current/ff/a b/%20#x.js");
  const std::vector<std::pair<std::string, std::optional<std::string>>> labels = {
      {"/data/app/plugins", "/data/app"},
      {"/data/app/plugins/", "/data/app"},
      {"/plugins", "/"},
      {"/", std::nullopt},
      {"plugins", std::nullopt},
  };
  for (const auto& [root, want] : labels)
    EXPECT_EQ(FsPluginPackageStore(root).app_data_dir_label(), want) << root;
}

TEST(PluginRegistryStore, MissingDocumentIsTheEmptyRegistry) {
  TempDir tmp;
  FsPluginRegistryStore store(tmp / "plugins");
  EXPECT_EQ(store.load_registry(), domain::PluginRegistry{});
  EXPECT_FALSE(exists(tmp / "plugins"));
}

TEST(PluginRegistryStore, SavesPrettyJsonAtomically) {
  TempDir tmp;
  FsPluginRegistryStore store(tmp / "a/plugins");
  ASSERT_TRUE(store.save_registry({}).has_value());
  EXPECT_EQ(slurp(store.path()), "{\n  \"version\": 1,\n  \"plugins\": []\n}");

  auto registry = json::read<domain::PluginRegistry>(
      R"({"version":1,"plugins":[{"id":"acme","lifecycleState":"enabled",)"
      R"("source":{"kind":"archive","path_label":"/x.zip"},"contentHash":"ab","error":"e"}]})");
  ASSERT_TRUE(registry.has_value());
  ASSERT_TRUE(store.save_registry(*registry).has_value());
  EXPECT_EQ(store.load_registry(), *registry);
  EXPECT_EQ(names_in(tmp / "a/plugins"),
            (std::vector<std::string>{".registry.json.lock", "registry.json"}));
}

// Plugin commands change the registry through updates: many at once, from
// two store objects, lose none of their changes; a change that answers
// false writes nothing.
TEST(PluginRegistryStore, UpdatesAreOneReadChangeWriteEach) {
  TempDir tmp;
  FsPluginRegistryStore first(tmp / "plugins");
  FsPluginRegistryStore second(tmp / "plugins");
  constexpr int kEach = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      FsPluginRegistryStore& store = t % 2 == 0 ? first : second;
      for (int i = 0; i < kEach; ++i) {
        const auto done = store.update_registry([&](domain::PluginRegistry& r) {
          domain::PluginRegistryEntry e;
          e.id = domain::PluginId::create("p" + std::to_string(t) + "-" + std::to_string(i)).value();
          e.content_hash = domain::ContentHash::create("ab").value();
          r.upsert(std::move(e));
          return true;
        });
        EXPECT_EQ(done, true);
      }
    });
  for (auto& thread : threads) thread.join();
  const auto loaded = first.load_registry();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->plugins.size(), 4u * kEach);

  const std::string before = slurp(first.path());
  EXPECT_EQ(first.update_registry([](domain::PluginRegistry& r) {
    r.plugins.clear();
    return false;
  }),
            false);
  EXPECT_EQ(slurp(first.path()), before);
}

TEST(PluginRegistryStore, BadDocumentsAreRefusedAndLeftAlone) {
  TempDir tmp;
  FsPluginRegistryStore store(tmp.path());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  \n", "plugin registry serialization error: EOF while parsing a value at line 2 column 0"},
      {R"({"version":1})",
       "plugin registry serialization error: missing field `plugins` at line 1 column 13"},
  };
  for (const auto& [doc, message] : cases) {
    spit(store.path(), doc);
    EXPECT_EQ(message_of(store.load_registry()), message);
    EXPECT_EQ(slurp(store.path()), doc);
  }
  std::filesystem::remove(store.path());
  std::filesystem::create_directories(store.path());
  EXPECT_TRUE(message_of(store.load_registry()).starts_with("plugin registry I/O error: "));
}

}  // namespace
}  // namespace kavo::infrastructure::plugin
