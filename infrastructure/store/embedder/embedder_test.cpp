// The embedder adapters over real folders.
#include "infrastructure/store/embedder/embedder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "domain/project.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure::store::embedder {
namespace {

using domain::EmbedderPromptDismissal;
using domain::EmbedderStrategy;
using testing::slurp;
using testing::spit;
using testing::TempDir;

TEST(EmbedderFromProfile, EveryStrategyButNoneIsTheStub) {
  struct Case {
    EmbedderStrategy strategy;
    std::string name;
  };
  const Case cases[] = {{EmbedderStrategy::LocalOnnx, "localOnnx"},
                        {EmbedderStrategy::LocalServer, "localServer"},
                        {EmbedderStrategy::Api, "api"}};
  for (const Case& c : cases) {
    const auto profile =
        domain::EmbedderProfile::create("e5", "E5", c.strategy, "m", "http://x", "KEY", 384).value();
    const auto embedder = embedder_from_profile(profile);
    ASSERT_NE(embedder, nullptr);
    EXPECT_EQ(embedder->id(), "e5");
    EXPECT_EQ(embedder->dimension(), 384u);
    const auto v = embedder->embed("text");
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(),
              "embedder strategy unsupported: embedder strategy `" + c.name +
                  "` is not implemented yet (follow-up: real ONNX/HTTP backend)");
  }
  EXPECT_EQ(embedder_from_profile(domain::EmbedderProfile::none()), nullptr);
}

TEST(EmbedderEnvProbe, FindsNonEmptyModelFolders) {
  struct Case {
    std::string name;
    std::function<void(const std::string&)> plant;
    std::vector<std::string> found;
  };
  const std::vector<std::string> e5 = {"multilingual-e5-small"};
  const Case cases[] = {
      {"no folder", [](const std::string&) {}, {}},
      {"empty model folder",
       [](const std::string& d) { std::filesystem::create_directories(d + "/multilingual-e5-small"); },
       {}},
      {"model folder with a file",
       [](const std::string& d) { spit(d + "/multilingual-e5-small/model.onnx", "x"); }, e5},
      {"hub owner and capitals",
       [](const std::string& d) { spit(d + "/intfloat-Multilingual-E5-Small/m", "x"); }, e5},
      {"a folder spelt with underscores",
       [](const std::string& d) { spit(d + "/multilingual_e5_small/m", "x"); }, {}},
      {"a regular file of the name",
       [](const std::string& d) { spit(d + "/multilingual-e5-small", "x"); }, {}},
      {"a link to a model folder",
       [](const std::string& d) {
         spit(d + "/../elsewhere/m", "x");
         std::filesystem::create_directory_symlink(d + "/../elsewhere", d + "/multilingual-e5-small");
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string onnx = dir / "embedders/onnx";
    if (c.name != "no folder") std::filesystem::create_directories(onnx);
    c.plant(onnx);
    EmbedderEnvProbe probe(onnx);
    EXPECT_EQ(probe.inspect(), (domain::EmbedderEnvReport{c.found, false}));
  }
}

TEST(FsEmbedderPromptStore, WritesTheDocumentAndReadsItBack) {
  TempDir dir;
  FsEmbedderPromptStore store(std::make_shared<LocalFileSystem>());
  const auto root = domain::ProjectPath::create(dir.path()).value();
  const auto slashed = domain::ProjectPath::create(dir.path() + "//").value();
  const std::string path = dir / ".kavoi/memory/.embedder-prompt.json";
  EXPECT_EQ(FsEmbedderPromptStore::prompt_path(slashed), path);
  EXPECT_EQ(store.read(root), std::nullopt);

  ASSERT_TRUE(store.write(slashed, EmbedderPromptDismissal::Never));
  EXPECT_EQ(slurp(path), "{\n  \"dismissed\": \"never\"\n}");
  EXPECT_EQ(store.read(root), EmbedderPromptDismissal::Never);
  ASSERT_TRUE(store.write(root, EmbedderPromptDismissal::Later));
  EXPECT_EQ(slurp(path), "{\n  \"dismissed\": \"later\"\n}");
  EXPECT_EQ(store.read(root), EmbedderPromptDismissal::Later);

  const std::pair<std::string, std::optional<EmbedderPromptDismissal>> texts[] = {
      {R"({"dismissed": "Never"})", std::nullopt},
      {R"({"dismissed": "never", "dismissed": "later"})", std::nullopt},
      {R"({"other": 1})", std::nullopt},
      {"not json", std::nullopt},
      {R"({"dismissed": "never", "at": 5})", EmbedderPromptDismissal::Never},
  };
  for (const auto& [text, out] : texts) {
    spit(path, text);
    EXPECT_EQ(store.read(root), out) << text;
  }
}

TEST(FsEmbedderPromptStore, UnwritableFolderIsAStoreError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
  TempDir dir;
  std::filesystem::create_directories(dir / "p");
  std::filesystem::permissions(dir / "p", std::filesystem::perms::owner_read |
                                              std::filesystem::perms::owner_exec);
  FsEmbedderPromptStore store(std::make_shared<LocalFileSystem>());
  const auto written =
      store.write(domain::ProjectPath::create(dir / "p").value(), EmbedderPromptDismissal::Later);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message().starts_with("store io failed: ")) << written.error().message();
}

}  // namespace
}  // namespace kavo::infrastructure::store::embedder
