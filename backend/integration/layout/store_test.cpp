#include "application/layout/store.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "application/testing/project_at.hpp"
#include "diag/capture.hpp"
#include "domain/testing/memory_file_system.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::application {
namespace {

using domain::LayoutId;
using domain::NodeId;
using domain::layout::LayoutTree;

const char* kA = "00000000-0000-4000-8000-0000000000a1";
const char* kB = "00000000-0000-4000-8000-0000000000b1";
const char* kN = "00000000-0000-4000-8000-0000000000c1";

LayoutId lid(const char* s) { return LayoutId::from_uuid(*Uuid::parse(s)); }

LayoutTree leaf_tree(const char* node) {
  domain::layout::LeafCell leaf;
  leaf.id = NodeId::from_uuid(*Uuid::parse(node));
  return LayoutTree{leaf};
}

struct LayoutsStore : ::testing::Test {
  domain::testing::MemoryFileSystem fs;
  domain::Project project = testing::project_at("/p//");
  const std::string path = "/p/.kavoi/layouts.json";
};

TEST_F(LayoutsStore, PathsDropTrailingSeparators) {
  EXPECT_EQ(layouts_path(project), path);
  EXPECT_EQ(layouts_path(testing::project_at("/p\\")), path);
  EXPECT_EQ(legacy_path(project), "/p/.kavoi/layout.json");
}

// The whole file, byte for byte: key order, two-space indent, one final
// line feed, a missing kind written back.
TEST_F(LayoutsStore, DocumentIsWrittenExactly) {
  const std::string stored =
      std::string(R"({"layouts":[{"tree":{"root":{"type":"leaf","node":{"id":")") + kN +
      R"("}}},"name":"Main","id":")" + kA + R"("}],"activeId":")" + kA + R"(","version":7})";
  ASSERT_TRUE(fs.create_dir_all("/p/.kavoi"));
  ASSERT_TRUE(fs.write(path, stored));
  auto doc = resolve_doc(fs, project);
  ASSERT_TRUE(doc);
  EXPECT_EQ(*fs.read(path), stored);  // a usable document is not rewritten
  ASSERT_TRUE(persist_doc(fs, project, *doc));
  EXPECT_EQ(*fs.read(path), std::string("{\n"
                                        "  \"version\": 7,\n"
                                        "  \"activeId\": \"") +
                                kA +
                                "\",\n"
                                "  \"layouts\": [\n"
                                "    {\n"
                                "      \"id\": \"" +
                                kA +
                                "\",\n"
                                "      \"name\": \"Main\",\n"
                                "      \"kind\": \"terminal\",\n"
                                "      \"tree\": {\n"
                                "        \"root\": {\n"
                                "          \"type\": \"leaf\",\n"
                                "          \"node\": {\n"
                                "            \"id\": \"" +
                                kN +
                                "\"\n"
                                "          }\n"
                                "        }\n"
                                "      }\n"
                                "    }\n"
                                "  ]\n"
                                "}\n");
}

TEST_F(LayoutsStore, MissingDocumentBecomesDefaultFromLegacyOrEmptyLeaf) {
  auto doc = resolve_doc(fs, project);
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->layouts.size(), 1u);
  EXPECT_EQ(doc->version, 1u);
  EXPECT_EQ(doc->layouts[0].name, "Default");
  EXPECT_EQ(doc->layouts[0].kind, LayoutKind::Terminal);
  EXPECT_EQ(doc->active_id, doc->layouts[0].id);
  EXPECT_TRUE(std::holds_alternative<domain::layout::LeafCell>(doc->layouts[0].tree.root));
  EXPECT_EQ(json::read<LayoutsDoc>(*fs.read(path)), *doc);

  domain::testing::MemoryFileSystem fs2;
  const std::string legacy = json::write(leaf_tree(kN));
  ASSERT_TRUE(fs2.create_dir_all("/p/.kavoi"));
  ASSERT_TRUE(fs2.write("/p/.kavoi/layout.json", legacy));
  auto migrated = resolve_doc(fs2, project);
  ASSERT_TRUE(migrated);
  EXPECT_EQ(migrated->layouts[0].tree, leaf_tree(kN));
  EXPECT_EQ(*fs2.read("/p/.kavoi/layout.json"), legacy);
}

// A document that cannot be used is kept as layouts.json.bad before the
// "Default" document replaces it.
TEST_F(LayoutsStore, UnusableDocumentIsKeptBesideItsReplacement) {
  const std::string good_layout = std::string(R"({"id":")") + kA +
                                  R"(","name":"A","tree":{"root":{"type":"leaf","node":{"id":")" +
                                  kN + R"("}}}})";
  const std::string cases[] = {
      "not json",
      std::string(R"({"version":1,"activeId":")") + kA + R"(","layouts":[]})",
      std::string(R"({"version":1,"activeId":")") + kB + R"(","layouts":[)" + good_layout + "]}",
      std::string(R"({"version":1,"activeId":")") + kA + R"(","layouts":[{"id":")" + kA +
          R"(","name":"A","kind":"grid","tree":{"root":{"type":"leaf","node":{"id":")" + kN +
          R"("}}}}]})",
      R"({"version":1,"activeId":"nope","layouts":[]})",
  };
  for (const auto& stored : cases) {
    diag::Capture capture(diag::Capture::Echo::kOff);
    domain::testing::MemoryFileSystem files;
    ASSERT_TRUE(files.create_dir_all("/p/.kavoi"));
    ASSERT_TRUE(files.write(path, stored));
    auto doc = resolve_doc(files, project);
    ASSERT_TRUE(doc) << stored;
    EXPECT_EQ(doc->layouts.at(0).name, "Default");
    EXPECT_EQ(*files.read(path + ".bad"), stored);
    ASSERT_EQ(capture.diag_lines().size(), 1u);
    EXPECT_TRUE(capture.diag_lines()[0].starts_with("[layouts] unusable " + path + " kept as " +
                                                    path + ".bad: "))
        << capture.diag_lines()[0];
    EXPECT_EQ(json::read<LayoutsDoc>(*files.read(path)), *doc);
  }
}

// A second unusable document is kept beside the first copy, never over
// it; past the last kept copy, none is made.
TEST_F(LayoutsStore, EveryUnusableDocumentKeepsTheCopiesBefore) {
  diag::Capture capture(diag::Capture::Echo::kOff);
  ASSERT_TRUE(fs.create_dir_all("/p/.kavoi"));
  std::vector<std::string> kept;
  for (int n = 0; n < 17; ++n) {
    const std::string stored = fmt::format("not json {}", n);
    ASSERT_TRUE(fs.write(path, stored));
    ASSERT_TRUE(resolve_doc(fs, project));
    if (n < 16) kept.push_back(stored);
  }
  EXPECT_EQ(*fs.read(path + ".bad"), kept[0]);
  for (int n = 1; n < 16; ++n)
    EXPECT_EQ(*fs.read(fmt::format("{}.bad.{}", path, n)), kept[static_cast<std::size_t>(n)]);
  EXPECT_FALSE(*fs.exists(path + ".bad.16"));
  const auto lines = capture.diag_lines();
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_TRUE(lines[1].starts_with("[layouts] unusable " + path + " kept as " + path + ".bad.1: "))
      << lines[1];
  EXPECT_TRUE(lines[16].starts_with("[layouts] unusable " + path +
                                    " replaced without a copy (16 copies kept already): "))
      << lines[16];
}

// Only a missing file migrates: any other read failure is returned and
// nothing is written.
TEST_F(LayoutsStore, ReadFailureWritesNothing) {
  ASSERT_TRUE(fs.create_dir_all("/p/.kavoi"));
  fs.deny(path);
  auto doc = resolve_doc(fs, project);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(), "filesystem error: permission denied: " + path);
  EXPECT_FALSE(*fs.exists(path + ".bad"));
}

TEST_F(LayoutsStore, FailedMigrationDrawsAnotherIdNextTime) {
  fs.deny("/p/.kavoi");
  auto first = resolve_doc(fs, project);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().code(), "FILESYSTEM");
  domain::testing::MemoryFileSystem ok;
  auto a = resolve_doc(ok, project);
  ASSERT_TRUE(ok.remove_file(path));
  auto b = resolve_doc(ok, project);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->active_id, b->active_id);
}

TEST_F(LayoutsStore, ResolveExistingIdFallsBackToActive) {
  LayoutsDoc doc = doc_with(lid(kA), "A", leaf_tree(kN));
  doc.layouts.push_back(NamedLayout{lid(kB), "B", LayoutKind::GitGraph, default_tree()});
  EXPECT_EQ(doc.resolve_existing_id(lid(kB)), lid(kB));
  EXPECT_EQ(doc.resolve_existing_id(LayoutId::new_random()), lid(kA));
  EXPECT_EQ(doc.resolve_existing_id(std::nullopt), lid(kA));
  EXPECT_TRUE(doc.is_valid());
}

// Simultaneous updates of one project's document over the real file
// system: none is lost.
TEST(LayoutsStoreOnDisk, ConcurrentUpdatesAreSerialised) {
  infrastructure::testing::TempDir dir;
  infrastructure::LocalFileSystem fs;
  const domain::Project project = testing::project_at(dir.path());
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k)
        ASSERT_TRUE(update_doc(fs, project, [&](LayoutsDoc& doc) -> AppResult<void> {
          doc.layouts.push_back(NamedLayout{LayoutId::new_random(), fmt::format("{}-{}", i, k),
                                            LayoutKind::Terminal, default_tree()});
          return {};
        }));
    });
  for (auto& t : threads) t.join();
  auto doc = resolve_doc(fs, project);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->layouts.size(), 41u);
  EXPECT_TRUE(infrastructure::testing::slurp(dir / ".kavoi/layouts.json").ends_with("}\n"));
}

}  // namespace
}  // namespace kavo::application
