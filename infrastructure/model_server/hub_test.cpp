// Model-hub resolution, download and cache against the loopback hub.
#include "infrastructure/model_server/hub.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "infrastructure/testing/http_server.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure::model_server {
namespace {

using domain::ModelArtifactCancel;
using domain::ModelDownloadProgress;
using domain::ModelServerError;
using testing::file_reply;
using testing::HttpReply;
using testing::json_reply;
using testing::LoopbackHttpServer;
using testing::slurp;
using testing::spit;
using testing::TempDir;

domain::HfModelRef ref(std::string text) {
  // As a stored configuration holds it: taken as written.
  return json::read<domain::HfModelRef>(json::write(text)).value();
}

std::string listing(std::initializer_list<std::string> names) {
  std::string out = R"({"id": "org/repo", "siblings": [)";
  bool first = true;
  for (const std::string& n : names) {
    out += (first ? "" : ", ") + fmt::format(R"({{"rfilename": "{}", "size": 1}})", n);
    first = false;
  }
  return out + "]}";
}

std::string bytes_of(std::size_t n, char seed) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(seed + i % 31);
  return out;
}

// Pieces far enough apart to arrive as chunks of their own.
HttpReply spaced(HttpReply r) {
  r.pause = std::chrono::milliseconds(50);
  return r;
}

struct Reports {
  std::mutex mutex;
  std::vector<ModelDownloadProgress> seen;
  domain::DownloadProgressCallback callback() {
    return [this](const ModelDownloadProgress& p) {
      std::lock_guard lock(mutex);
      seen.push_back(p);
    };
  }
};

TEST(SelectGgufFiles, ChoosesOneFileOrOneOrderedShardList) {
  struct Case {
    std::vector<std::string> names;
    std::optional<std::string_view> tag;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {{"b.gguf", "a.gguf", "a-00001-of-00002.gguf"}, std::nullopt, {"a.gguf"}},
      {{"Model.Q4_K_M.gguf", "Model.Q5_K_M.gguf"}, "q4_k_m", {"Model.Q4_K_M.gguf"}},
      {{"m.Q4_K_S.gguf", "m.Q4_K_M.gguf"}, "Q4_K", {"m.Q4_K_M.gguf"}},
      {{"a.gguf", "a.ggufx"}, std::nullopt, {"a.gguf"}},
      {{"ab.gguf", "a.gguf.gguf", "a.gguf"}, std::nullopt, {"a.gguf"}},
      {{"Q8_0/m-00002-of-00002.gguf", "Q8_0/m-00001-of-00002.gguf", "README.md"},
       "Q8_0",
       {"Q8_0/m-00001-of-00002.gguf", "Q8_0/m-00002-of-00002.gguf"}},
      {{"m-00001-of-00001.gguf"}, std::nullopt, {"m-00001-of-00001.gguf"}},
      {{"m-0001-of-0002.gguf", "m-00001-of-00002.GGUF"}, std::nullopt, {"m-0001-of-0002.gguf"}},
      {{"x-00002-of-00002.gguf", "y-00001-of-00003.gguf", "y-00003-of-00003.gguf",
        "x-00001-of-00002.gguf"},
       std::nullopt,
       {"y-00001-of-00003.gguf", "x-00001-of-00002.gguf", "x-00002-of-00002.gguf",
        "y-00003-of-00003.gguf"}},
      {{"m-00000-of-00002.gguf", "m-00003-of-00008.gguf"}, std::nullopt,
       {"m-00000-of-00002.gguf", "m-00003-of-00008.gguf"}},
      {{"weights.bin", "Q4.GGUF"}, std::nullopt, {}},
      {{"m.Q5.gguf"}, "Q4", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.front());
    EXPECT_EQ(select_gguf_files(c.names, c.tag), c.out);
  }
}

TEST(UrlComponent, KeepsOnlyUnreservedBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"Q4 K", "Q4%20K"},         {"model+1.gguf", "model%2B1.gguf"},
      {"a~b.gguf", "a%7Eb.gguf"}, {"az-AZ_09.", "az-AZ_09."},
      {"é", "%C3%A9"},            {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(url_component(in), out) << in;
}

TEST(CachePaths, FolderPerRepositoryFilePerTag) {
  struct Case {
    std::string ref;
    std::string single;
    std::string manifest;
  };
  const Case cases[] = {
      {"org/repo:Q4_K_M", "/c/org--repo/Q4_K_M.gguf", "/c/org--repo/Q4_K_M.manifest.json"},
      {"org/repo", "/c/org--repo/model.gguf", "/c/org--repo/model.manifest.json"},
      {"org/repo:Q4+K", "/c/org--repo/Q4_K.gguf", "/c/org--repo/Q4_K.manifest.json"},
      {"org/repo:Q4é", "/c/org--repo/Q4_.gguf", "/c/org--repo/Q4_.manifest.json"},
      {"../..:Q4", "/c/..--../Q4.gguf", "/c/..--../Q4.manifest.json"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cache_path_for("/c", c.ref), c.single) << c.ref;
    EXPECT_EQ(manifest_path_for("/c", c.ref), c.manifest) << c.ref;
  }
  EXPECT_EQ(local_path_for_shard("/c", "org/repo:Q8_0", "Q8_0/m-00001-of-00002.gguf"),
            "/c/org--repo/Q8_0_m-00001-of-00002.gguf");
}

struct HubTest : ::testing::Test {
  TempDir dir;
  std::string root = dir / "hf-model-artifacts";
  std::string model = bytes_of(10000, 'a');
  Reports reports;

  domain::ModelServerResult<domain::ModelArtifactResolution> resolve(
      LoopbackHttpServer& hub, const std::string& text,
      ModelArtifactCancel cancel = ModelArtifactCancel::create()) {
    HfModelArtifactDownloader downloader(root, hub.url() + "/");
    return downloader.resolve_hf_model(ref(text), cancel, reports.callback());
  }
};

TEST_F(HubTest, ListingFailuresAreProbeErrors) {
  struct Case {
    HttpReply reply;
    std::string text;
  };
  const Case cases[] = {
      {json_reply("{}", 401, "Unauthorized"),
       "probe failed: huggingface model metadata returned 401 Unauthorized"},
      {json_reply("{}", 404, "Nope"),
       "probe failed: huggingface model metadata returned 404 Not Found"},
      {json_reply("{not json"), ""},
      {json_reply(R"({"siblings": [], "siblings": []})"), ""},
      {json_reply(R"({"siblings": [{"size": 3}]})"), ""},
  };
  for (const Case& c : cases) {
    LoopbackHttpServer hub(testing::kByPath, std::map<std::string, HttpReply>{{"/api/models/org/repo", c.reply}});
    const auto got = resolve(hub, "org/repo:Q4");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code(), "probe");
    if (!c.text.empty()) {
      EXPECT_EQ(got.error().message(), c.text);
    }
    EXPECT_EQ(hub.request_count(), 1u);
  }
  LoopbackHttpServer hub(testing::kByPath, std::map<std::string, HttpReply>{
      {"/api/models/org/repo", json_reply(listing({"README.md", "m.Q5.gguf"}))}});
  EXPECT_EQ(resolve(hub, "org/repo:Q4").error(),
            ModelServerError::PathNotAccessible{"no matching .gguf artifact found for org/repo:Q4"});
  EXPECT_FALSE(testing::exists(root));
}

// Past two of the download's 8 MiB flush steps and many of its reads, and
// not a whole number of the hub's pieces.
TEST_F(HubTest, ALargeBodyIsCachedByteForByte) {
  const std::uint64_t size = (17u << 20) + 5;
  HttpReply body;
  body.content_length = size;
  body.filler_bytes = size;
  LoopbackHttpServer hub(testing::kByPath,
                         std::map<std::string, HttpReply>{
                             {"/api/models/org/repo", json_reply(listing({"m.gguf"}))},
                             {"/org/repo/resolve/main/m.gguf", body}});
  const auto got = resolve(hub, "org/repo");
  ASSERT_TRUE(got) << got.error().message();
  const std::string cached = slurp(got->model_path.text());
  ASSERT_EQ(cached.size(), size);
  std::size_t wrong = 0;
  for (std::size_t k = 0; k < size; ++k) wrong += cached[k] != testing::filler_byte(k);
  EXPECT_EQ(wrong, 0u);
  ASSERT_FALSE(reports.seen.empty());
  EXPECT_EQ(reports.seen.back(), (ModelDownloadProgress{size, size, "org/repo"}));
}

TEST_F(HubTest, SingleFileIsDownloadedOnceWithAReportPerChunk) {
  LoopbackHttpServer hub(testing::kByPath, std::map<std::string, HttpReply>{
      {"/api/models/org/repo", json_reply(listing({"zz.Q4_K.gguf", "sub dir/m Q4_K+1.gguf"}))},
      {"/org/repo/resolve/main/sub%20dir/m%20Q4_K%2B1.gguf", spaced(file_reply(model, 10))}});
  const auto first = resolve(hub, "org/repo:Q4_K");
  ASSERT_TRUE(first) << first.error().message();
  const std::string path = root + "/org--repo/Q4_K.gguf";
  EXPECT_EQ(first->model_path.text(), path);
  EXPECT_FALSE(first->from_cache);
  EXPECT_EQ(slurp(path), model);
  EXPECT_EQ(testing::names_in(root + "/org--repo"), std::vector<std::string>{"Q4_K.gguf"});
  ASSERT_EQ(reports.seen.size(), 10u) << "one report per chunk of 1000 bytes";
  for (std::size_t i = 0; i < 10; ++i)
    EXPECT_EQ(reports.seen[i], (ModelDownloadProgress{1000 * (i + 1), 10000, "org/repo:Q4_K"}));

  // The same entry through another spelling of the tag: no request at all.
  const std::size_t before = hub.request_count();
  const auto again = resolve(hub, "org/repo:Q4+K");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->model_path.text(), path);
  EXPECT_TRUE(again->from_cache);
  EXPECT_EQ(hub.request_count(), before);
  EXPECT_EQ(reports.seen.size(), 10u);
}

TEST_F(HubTest, ShardSetIsKeptWithItsManifest) {
  const std::string one = bytes_of(3000, 'k');
  const std::string two = bytes_of(2000, 'p');
  HttpReply chunked_two;
  chunked_two.chunked = true;
  chunked_two.body = {two.substr(0, 1000), two.substr(1000)};
  LoopbackHttpServer hub(testing::kByPath, std::map<std::string, HttpReply>{
      {"/api/models/org/repo",
       json_reply(listing({"Q8_0/m-00002-of-00002.gguf", "Q8_0/m-00001-of-00002.gguf"}))},
      {"/org/repo/resolve/main/Q8_0/m-00001-of-00002.gguf", spaced(file_reply(one, 3))},
      {"/org/repo/resolve/main/Q8_0/m-00002-of-00002.gguf", spaced(chunked_two)}});
  const auto got = resolve(hub, "org/repo:Q8_0");
  ASSERT_TRUE(got) << got.error().message();
  const std::string folder = root + "/org--repo";
  EXPECT_EQ(got->model_path.text(), folder + "/Q8_0_m-00001-of-00002.gguf");
  EXPECT_EQ(slurp(folder + "/Q8_0_m-00001-of-00002.gguf"), one);
  EXPECT_EQ(slurp(folder + "/Q8_0_m-00002-of-00002.gguf"), two);
  EXPECT_EQ(slurp(folder + "/Q8_0.manifest.json"),
            R"({"files":["Q8_0/m-00001-of-00002.gguf","Q8_0/m-00002-of-00002.gguf"]})");
  // Shard sizes are estimated from the current shard; no length, no total.
  ASSERT_EQ(reports.seen.size(), 5u);
  EXPECT_EQ(reports.seen[2], (ModelDownloadProgress{3000, 6000, "org/repo:Q8_0"}));
  EXPECT_EQ(reports.seen[3], (ModelDownloadProgress{1000, std::nullopt, "org/repo:Q8_0"}));
  EXPECT_EQ(reports.seen[4], (ModelDownloadProgress{2000, std::nullopt, "org/repo:Q8_0"}));

  const std::size_t before = hub.request_count();
  const auto again = resolve(hub, "org/repo:Q8_0");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->from_cache);
  EXPECT_EQ(again->model_path, got->model_path);
  EXPECT_EQ(hub.request_count(), before);

  // A manifest naming a missing shard, or none, is no hit: all again.
  for (const std::string& manifest : {std::string(R"({"files":[]})"), std::string("{")}) {
    spit(folder + "/Q8_0.manifest.json", manifest);
    std::filesystem::remove(folder + "/Q8_0_m-00002-of-00002.gguf");
    const std::size_t count = hub.request_count();
    const auto redone = resolve(hub, "org/repo:Q8_0");
    ASSERT_TRUE(redone);
    EXPECT_FALSE(redone->from_cache);
    EXPECT_EQ(hub.request_count(), count + 3);
    EXPECT_EQ(slurp(folder + "/Q8_0.manifest.json"),
              R"({"files":["Q8_0/m-00001-of-00002.gguf","Q8_0/m-00002-of-00002.gguf"]})");
  }
}

TEST_F(HubTest, FilesFollowRedirectsAndFailuresLeaveNoEntry) {
  LoopbackHttpServer hub(testing::kByPath, std::map<std::string, HttpReply>{
      {"/api/models/org/one", json_reply(listing({"m-00001-of-00001.gguf"}))},
      {"/org/one/resolve/main/m-00001-of-00001.gguf", testing::redirect_reply("/cdn/blob")},
      {"/cdn/blob", file_reply(model, 2)},
      {"/api/models/org/gone", json_reply(listing({"m.gguf"}))}});
  const auto got = resolve(hub, "org/one");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->model_path.text(), root + "/org--one/model.gguf");
  EXPECT_EQ(slurp(root + "/org--one/model.gguf"), model);
  EXPECT_FALSE(testing::exists(root + "/org--one/model.manifest.json"));

  const auto gone = resolve(hub, "org/gone");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(),
            "probe failed: huggingface artifact download returned 404 Not Found");
  EXPECT_FALSE(testing::exists(root + "/org--gone")) << "no partial file before the status";
}

TEST_F(HubTest, CutBodyIsNeverCachedAndTheRestartHasTheServedBytes) {
  HttpReply cut = file_reply(model.substr(0, 4000), 2);
  cut.content_length = model.size();
  LoopbackHttpServer hub(testing::kByPath, std::map<std::string, HttpReply>{
      {"/api/models/org/repo", json_reply(listing({"m.Q4.gguf"}))},
      {"/org/repo/resolve/main/m.Q4.gguf", cut}});
  const auto failed = resolve(hub, "org/repo:Q4");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "probe") << failed.error().message();
  EXPECT_FALSE(testing::exists(root + "/org--repo/Q4.gguf"));

  hub.set_route("/org/repo/resolve/main/m.Q4.gguf", file_reply(model, 3));
  const auto restarted = resolve(hub, "org/repo:Q4");
  ASSERT_TRUE(restarted) << restarted.error().message();
  EXPECT_FALSE(restarted->from_cache);
  EXPECT_EQ(slurp(root + "/org--repo/Q4.gguf"), model);
  EXPECT_FALSE(testing::exists(root + "/org--repo/Q4.gguf.part"));
}

TEST_F(HubTest, CancelBeforeDuringAndBetweenFiles) {
  const std::string one = bytes_of(3000, 'k');
  HttpReply slow = file_reply(model, 4);
  slow.pause = std::chrono::seconds(30);  // a stalled hub after the first chunk
  LoopbackHttpServer hub(testing::kByPath, std::map<std::string, HttpReply>{
      {"/api/models/org/repo", json_reply(listing({"m.Q4.gguf"}))},
      {"/org/repo/resolve/main/m.Q4.gguf", slow},
      {"/api/models/org/shards",
       json_reply(listing({"m-00001-of-00002.gguf", "m-00002-of-00002.gguf"}))},
      {"/org/shards/resolve/main/m-00001-of-00002.gguf", file_reply(one, 3)},
      {"/org/shards/resolve/main/m-00002-of-00002.gguf", file_reply(one, 3)}});

  // Before: even a cached model is not returned.
  spit(root + "/org--cached/Q4.gguf", "x");
  auto cancel = ModelArtifactCancel::create();
  cancel.cancel();
  EXPECT_EQ(resolve(hub, "org/cached:Q4", cancel).error(), ModelServerError::Cancelled{});
  EXPECT_EQ(hub.request_count(), 0u);

  // During a stalled body: the partial file goes.
  {
    auto during = ModelArtifactCancel::create();
    HfModelArtifactDownloader downloader(root, hub.url());
    const auto got = downloader.resolve_hf_model(
        ref("org/repo:Q4"), during, [&](const ModelDownloadProgress&) { during.cancel(); });
    EXPECT_EQ(got.error(), ModelServerError::Cancelled{});
    EXPECT_EQ(testing::names_in(root + "/org--repo"), std::vector<std::string>{});
  }

  // Between files: the finished shard stays, no manifest, nothing removed.
  {
    auto between = ModelArtifactCancel::create();
    HfModelArtifactDownloader downloader(root, hub.url());
    const auto got = downloader.resolve_hf_model(
        ref("org/shards"), between, [&](const ModelDownloadProgress& p) {
          if (p.downloaded_bytes == 3000u) between.cancel();
        });
    EXPECT_EQ(got.error(), ModelServerError::Cancelled{});
    EXPECT_EQ(testing::names_in(root + "/org--shards"),
              std::vector<std::string>{"m-00001-of-00002.gguf"});
  }
}

TEST_F(HubTest, OneResolutionOfAnEntryAtATime) {
  HttpReply slow = file_reply(model, 5);
  slow.pause = std::chrono::milliseconds(50);
  LoopbackHttpServer hub(testing::kByPath, std::map<std::string, HttpReply>{
      {"/api/models/org/repo", json_reply(listing({"m.Q4.gguf"}))},
      {"/org/repo/resolve/main/m.Q4.gguf", slow}});
  std::vector<domain::ModelServerResult<domain::ModelArtifactResolution>> results(4);
  {
    std::vector<std::jthread> threads;
    for (auto& r : results)
      threads.emplace_back([&] {
        HfModelArtifactDownloader downloader(root, hub.url());
        r = downloader.resolve_hf_model(ref("org/repo:Q4"), ModelArtifactCancel::create(), {});
      });
  }
  int downloaded = 0;
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().message();
    downloaded += r->from_cache ? 0 : 1;
  }
  EXPECT_EQ(downloaded, 1);
  EXPECT_EQ(hub.request_count(), 2u);
  EXPECT_EQ(slurp(root + "/org--repo/Q4.gguf"), model);
}

TEST_F(HubTest, EscapingReferenceStaysInsideTheRoot) {
  // The HTTP client folds the dot segments of the addresses.
  LoopbackHttpServer hub(testing::kByPath, std::map<std::string, HttpReply>{
      {"/", json_reply(listing({"x.Q4.gguf"}))},
      {"/resolve/main/x.Q4.gguf", file_reply(model)}});
  const auto got = resolve(hub, "../..:Q4");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->model_path.text(), root + "/..--../Q4.gguf");
  EXPECT_EQ(slurp(root + "/..--../Q4.gguf"), model);
  EXPECT_EQ(testing::names_in(dir.path()), std::vector<std::string>{"hf-model-artifacts"});
}

TEST_F(HubTest, RelativeCacheRootIsInvalidAfterTheDownload) {
  LoopbackHttpServer hub(testing::kByPath, std::map<std::string, HttpReply>{
      {"/api/models/org/repo", json_reply(listing({"m.gguf"}))},
      {"/org/repo/resolve/main/m.gguf", file_reply(model)}});
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  HfModelArtifactDownloader downloader("relative-cache", hub.url());
  const auto got = downloader.resolve_hf_model(ref("org/repo"), ModelArtifactCancel::create(), {});
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code(), "invalid");
  EXPECT_EQ(slurp(dir / "relative-cache/org--repo/model.gguf"), model);
}

}  // namespace
}  // namespace kavo::infrastructure::model_server
