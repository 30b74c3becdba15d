// The agent manifest and context files of a project, on real files.
#include "infrastructure/store/context.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "infrastructure/fs/local_file_system.hpp"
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
