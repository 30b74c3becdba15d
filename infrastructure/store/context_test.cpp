// The agent manifest and context files of a project, on real files.
#include "infrastructure/store/context.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/document.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure::store::context {
namespace {

using testing::slurp;
using testing::spit;
using testing::TempDir;

std::string message(const auto& r) { return r ? std::string("ok") : r.error().message(); }

domain::Project project_at(const std::string& root) {
  return *domain::Project::create(domain::ProjectId::new_random(), "p",
                                  *domain::ProjectPath::create(root), domain::RemoteLocal{}, 0);
}

domain::ManifestEntry entry(domain::AgentId id, std::string md_path) {
  domain::ManifestEntry e;
  e.agent_id = id;
  e.name = "a";
  e.md_path = std::move(md_path);
  return e;
}

struct Fixture {
  TempDir dir;
  std::shared_ptr<LocalFileSystem> fs = std::make_shared<LocalFileSystem>();
  KavoiContextStore store{fs};
  domain::Project project = project_at(dir / "root");
  domain::AgentId a = domain::AgentId::new_random();
  domain::AgentId b = domain::AgentId::new_random();
};

TEST(ContextStore, ManifestDocument) {
  Fixture f;
  EXPECT_EQ(f.store.load_manifest(f.project), domain::AgentManifest{});
  EXPECT_FALSE(testing::exists(f.dir / "root"));

  domain::AgentManifest manifest;
  manifest.agents = {entry(f.a, "agents/a.md")};
  manifest.orchestrator = f.a;
  ASSERT_TRUE(f.store.save_manifest(f.project, manifest));
  EXPECT_EQ(slurp(f.dir / "root/.kavoi/agents.json"), json::write(manifest) + "\n");
  EXPECT_TRUE(slurp(f.dir / "root/.kavoi/agents.json").starts_with("{\n  \"version\": 1,\n"));
  // Trailing separators of the root address the same document.
  for (const char* tail : {"/", "//", "\\", "/\\"}) {
    EXPECT_EQ(f.store.load_manifest(project_at(f.dir / "root" + tail)), manifest) << tail;
  }

  spit(f.dir / "root/.kavoi/agents.json", R"({"version":1})");
  for (const std::string& r :
       {message(f.store.load_manifest(f.project)), message(f.store.read_context(f.project, f.a)),
        message(f.store.write_context(f.project, f.a, "x"))}) {
    EXPECT_TRUE(r.starts_with("serialization failed: ")) << r;
  }
}

TEST(ContextStore, ContextFilesAtTheirManifestPaths) {
  Fixture f;
  domain::AgentManifest manifest;
  // The second entry of `a` is never used.
  manifest.agents = {entry(f.a, "agents/deep/a.md"), entry(f.b, "b.md"),
                     entry(f.a, "agents/other.md")};
  ASSERT_TRUE(f.store.save_manifest(f.project, manifest));
  const auto stranger = domain::AgentId::new_random();

  EXPECT_EQ(message(f.store.read_context(f.project, f.a)), "not found") << "no file yet";
  EXPECT_EQ(message(f.store.read_context(f.project, stranger)), "not found");
  EXPECT_EQ(message(f.store.write_context(f.project, stranger, "x")), "not found");

  ASSERT_TRUE(f.store.write_context(f.project, f.a, "# A\nno newline"));
  ASSERT_TRUE(f.store.write_context(f.project, f.b, ""));
  EXPECT_EQ(slurp(f.dir / "root/.kavoi/agents/deep/a.md"), "# A\nno newline");
  EXPECT_FALSE(testing::exists(f.dir / "root/.kavoi/agents/other.md"));
  EXPECT_EQ(f.store.read_context(f.project, f.a), "# A\nno newline");
  EXPECT_EQ(f.store.read_context(f.project, f.b), "");

  spit(f.dir / "root/.kavoi/b.md", "ok\xc3");
  EXPECT_EQ(message(f.store.read_context(f.project, f.b)),
            "serialization failed: invalid utf-8 sequence from index 2");
}

TEST(ContextStore, UpdateManifestIsOneLockedCycle) {
  Fixture f;
  int calls = 0;
  // A change that declines writes nothing, not even the folder.
  EXPECT_EQ(f.store.update_manifest(f.project,
                                    [&](domain::AgentManifest& m) {
                                      ++calls;
                                      m.version = 9;
                                      return false;
                                    }),
            false);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(testing::exists(f.dir / "root"));

  // Sixteen threads over two store objects and two spellings of the root:
  // every entry lands, and the designation stays.
  domain::AgentManifest seed;
  seed.agents = {entry(f.a, "a.md")};
  seed.orchestrator = f.a;
  ASSERT_TRUE(f.store.save_manifest(f.project, seed));
  KavoiContextStore other{f.fs};
  const domain::Project trailing = project_at(f.dir / "root/");
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      KavoiContextStore& store = i % 2 ? other : f.store;
      auto done =
          store.update_manifest(i % 4 < 2 ? f.project : trailing, [&](domain::AgentManifest& m) {
            const std::size_t before = m.agents.size();
            std::this_thread::yield();
            m.agents.push_back(entry(domain::AgentId::new_random(), fmt::format("n{}.md", before)));
            return true;
          });
      EXPECT_EQ(done, true);
    });
  }
  for (auto& t : threads) t.join();
  const domain::AgentManifest after = *f.store.load_manifest(f.project);
  ASSERT_EQ(after.agents.size(), 17u);
  for (std::size_t i = 1; i < after.agents.size(); ++i)
    EXPECT_EQ(after.agents[i].md_path, fmt::format("n{}.md", i));
  EXPECT_EQ(after.orchestrator, f.a);
  EXPECT_EQ(slurp(f.dir / "root/.kavoi/agents.json"), json::write(after) + "\n");

  // A document that does not read is never handed to the change.
  spit(f.dir / "root/.kavoi/agents.json", "{");
  calls = 0;
  const auto broken = f.store.update_manifest(f.project, [&](domain::AgentManifest&) {
    ++calls;
    return true;
  });
  EXPECT_TRUE(message(broken).starts_with("serialization failed: ")) << message(broken);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(slurp(f.dir / "root/.kavoi/agents.json"), "{");
  EXPECT_EQ(document::locks_in_use(), 0u);
}

// A hand-edited manifest cannot make the store read or write outside .kavoi.
TEST(ContextStore, PathsOutsideKavoiAreRefused) {
  const char* paths[] = {"../escape.md", "agents/../../escape.md", "/tmp/escape.md",
                         "..\\escape.md", ""};
  for (const char* md : paths) {
    Fixture f;
    domain::AgentManifest manifest;
    manifest.agents = {entry(f.a, md)};
    ASSERT_TRUE(f.store.save_manifest(f.project, manifest));
    spit(f.dir / "root/escape.md", "outside");
    const std::string want = fmt::format(
        "invalid persisted item: path `{}` must be relative and must not contain `..`", md);
    EXPECT_EQ(message(f.store.read_context(f.project, f.a)), want);
    EXPECT_EQ(message(f.store.write_context(f.project, f.a, "changed")), want);
    EXPECT_EQ(slurp(f.dir / "root/escape.md"), "outside");
    EXPECT_FALSE(testing::exists("/tmp/escape.md") && slurp("/tmp/escape.md") == "changed");
  }
}

}  // namespace
}  // namespace kavo::infrastructure::store::context
