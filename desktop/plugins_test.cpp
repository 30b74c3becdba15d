#include "desktop/plugins.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "domain/plugin/manifest.hpp"
#include "domain/plugin/registry.hpp"
#include "infrastructure/plugin/package_store.hpp"
#include "infrastructure/process_family.hpp"
#include "infrastructure/plugin/registry_store.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::desktop {
namespace {

using domain::PluginLifecycleState;
using infrastructure::testing::slurp;
using infrastructure::testing::spit;
using infrastructure::testing::TempDir;

// Stands in for the manifest validator: reads `main` and `icon` of any
// JSON object; "invalid": true is refused as the validator would.
class FakeManifestValidator final : public domain::PluginManifestValidator {
 public:
  Result<domain::PluginManifest, domain::PluginManifestError> validate(
      std::string_view text) override {
    const auto tree = json::parse(text);
    if (!tree) return std::unexpected(domain::PluginManifestError::Json{tree.error().message});
    if (const auto* bad = tree->find("invalid"); bad != nullptr && !bad->is_null())
      return std::unexpected(domain::PluginManifestError::Invalid{"unsupported trustLevel"});
    auto id = domain::PluginId::create(std::string(tree->find("id")->as_string()));
    auto main = domain::RelativePath::create(std::string(tree->find("main")->as_string()));
    std::optional<domain::RelativePath> icon;
    if (const auto* i = tree->find("icon"); i != nullptr)
      icon = *domain::RelativePath::create(std::string(i->as_string()));
    return domain::PluginManifest{.id = *id,
                                  .display_name = "Demo",
                                  .version = *domain::PluginVersion::create("1.0.0"),
                                  .main = *main,
                                  .icon = icon};
  }
};

domain::PluginRegistryEntry entry(std::string id, PluginLifecycleState state, std::string hash) {
  return {
      *domain::PluginId::create(std::move(id)),      state, domain::PluginInstallDirectory{"/src"},
      *domain::ContentHash::create(std::move(hash)), false, std::nullopt};
}

// A user data folder with installed plugins and their registry, served
// through the real plugin stores.
class PluginAssetServing : public ::testing::Test {
 protected:
  void SetUp() override {
    install("demo-plugin", R"({"id":"demo-plugin","main":"main.js","icon":"icon.png"})");
    const std::string demo = installed("demo-plugin");
    spit(demo + "/main.js", "export default 1;\n");
    spit(demo + "/icon.png", "\x89PNG");
    spit(demo + "/other.txt", "not published");
    spit(demo + "/assets/app.css", "body{}");
    spit(demo + "/assets/data.json", "{}");
    spit(demo + "/assets/logo.PNG", "png");
    spit(demo + "/assets/page.html", "<p>");
    spit(demo + "/assets/my%20file.js", "escaped");
    std::filesystem::create_directories(demo + "/assets/dir");
    spit(dir_ / "secret.txt", "outside");
    std::filesystem::create_symlink(dir_ / "secret.txt", demo + "/assets/link.js");
    std::filesystem::create_symlink("../main.js", demo + "/assets/inner.js");
    install("pending-plugin", R"({"id":"pending-plugin","main":"main.js"})");
    spit(installed("pending-plugin") + "/main.js", "pending");
    install("off-plugin", R"({"id":"off-plugin","main":"main.js"})");
    install("broken-plugin", R"({"id":"broken-plugin","main":"main.js","invalid":true})");
    install("garbled-plugin", "{\"id\":");

    domain::PluginRegistry registry;
    registry.plugins = {entry("demo-plugin", PluginLifecycleState::Enabled, "abc123"),
                        entry("pending-plugin", PluginLifecycleState::PendingEnable, "def"),
                        entry("off-plugin", PluginLifecycleState::Disabled, "abc123"),
                        entry("broken-plugin", PluginLifecycleState::Enabled, "abc123"),
                        entry("garbled-plugin", PluginLifecycleState::Enabled, "abc123"),
                        entry("gone-plugin", PluginLifecycleState::Enabled, "abc123")};
    ASSERT_TRUE(registry_.save_registry(registry));
  }

  std::string installed(const std::string& id) { return dir_ / ("plugins/installed/" + id); }
  void install(const std::string& id, const std::string& manifest) {
    spit(installed(id) + "/kavo-plugin.json", manifest);
  }
  AssetResponse get(std::string_view uri) {
    return plugin_asset_protocol({registry_, packages_, validator_,
                                  [this] { return Result<std::string, std::string>(dir_.path()); }},
                                 uri);
  }

  TempDir dir_;
  infrastructure::plugin::FsPluginRegistryStore registry_{dir_ / "plugins"};
  infrastructure::plugin::FsPluginPackageStore packages_{dir_ / "plugins"};
  FakeManifestValidator validator_;
};

TEST_F(PluginAssetServing, AnswersEachUrlWithItsStatusTypeAndBody) {
  const std::string js = "text/javascript; charset=utf-8";
  const std::string text = "text/plain; charset=utf-8";
  const std::string octets = "application/octet-stream";
  const std::string not_active = "plugin asset is not active";
  struct Case {
    std::string uri;
    AssetResponse want;
  };
  const Case cases[] = {
      {"kavo-plugin://demo-plugin/1.0.0/abc123/main.js", {200, js, "export default 1;\n"}},
      {"kavo-plugin://demo-plugin/1.0.0/abc123/main.js?v=2#top", {200, js, "export default 1;\n"}},
      {"kavo-plugin://demo-plugin/1.0.0/abc123/icon.png", {200, "image/png", "\x89PNG"}},
      {"kavo-plugin://demo-plugin/9.9.9/abc123/assets/app.css",
       {200, "text/css; charset=utf-8", "body{}"}},
      {"kavo-plugin://demo-plugin/1.0.0/abc123/assets/data.json",
       {200, "application/json; charset=utf-8", "{}"}},
      {"kavo-plugin://demo-plugin/1.0.0/abc123/assets/logo.PNG", {200, octets, "png"}},
      {"kavo-plugin://demo-plugin/1.0.0/abc123/assets/page.html", {200, octets, "<p>"}},
      {"kavo-plugin://demo-plugin/1.0.0/abc123/assets/my%20file.js", {200, js, "escaped"}},
      {"kavo-plugin://demo-plugin/1.0.0/abc123/assets\\app.css",
       {200, "text/css; charset=utf-8", "body{}"}},
      // A link to another file of the plugin is followed.
      {"kavo-plugin://demo-plugin/1.0.0/abc123/assets/inner.js", {200, js, "export default 1;\n"}},
      {"kavo-plugin://pending-plugin/1.0.0/def/main.js", {200, js, "pending"}},
      {"kavo-plugin://demo-plugin/1.0.0/abc123/other.txt", {403, text, not_active}},
      {"kavo-plugin://demo-plugin/1.0.0/ABC123/main.js", {403, text, not_active}},
      {"kavo-plugin://off-plugin/1.0.0/abc123/main.js", {403, text, not_active}},
      {"kavo-plugin://unknown-plugin/1.0.0/abc123/main.js", {403, text, not_active}},
      {"kavo-plugin://broken-plugin/1.0.0/abc123/main.js",
       {403, text, "invalid plugin manifest: unsupported trustLevel"}},
      {"kavo-plugin://gone-plugin/1.0.0/abc123/main.js", {404, text, "plugin package not found"}},
      {"kavo-plugin://demo-plugin/1.0.0/abc123/assets/link.js",
       {403, text, "asset escapes plugin root"}},
      {"kavo-plugin://demo-plugin/1.0.0/abc123/assets/none.js",
       {404, text, "No such file or directory (os error 2)"}},
      {"kavo-plugin://demo-plugin/1.0.0/abc123/assets/dir",
       {404, text, "Is a directory (os error 21)"}},
      {"kavo-plugin:/demo-plugin/1.0.0/abc123/main.js", {400, text, "missing plugin id"}},
      {"kavo-plugin:///1.0.0/abc123/main.js", {400, text, "missing plugin id"}},
      {"kavo-plugin://Bad_Id/1.0.0/abc123/main.js",
       {400, text, "invalid plugin field id: expected [a-z0-9][a-z0-9.-]{2,127}"}},
      {"kavo-plugin://demo-plugin/1.0.0", {400, text, "invalid plugin asset URL"}},
      {"kavo-plugin://demo-plugin/1.0.0//main.js", {400, text, "invalid plugin asset URL"}},
      {"kavo-plugin://demo-plugin/1.0.0/abc123", {400, text, "invalid plugin path path: "}},
      {"kavo-plugin://demo-plugin/1.0.0/abc123/assets/../other.txt",
       {400, text, "invalid plugin path path: assets/../other.txt"}},
      {"kavo-plugin://demo-plugin/1.0.0/abc123/assets//x.js",
       {400, text, "invalid plugin path path: assets//x.js"}},
      {"kavo-plugin://demo-plugin/1.0.0/abc123//etc/profile",
       {400, text, "invalid plugin path path: /etc/profile"}},
      {"kavo-plugin://demo-plugin/1.0.0/abc123/C:x", {400, text, "invalid plugin path path: C:x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(get(c.uri), c.want);
  }
  const AssetResponse garbled = get("kavo-plugin://garbled-plugin/1.0.0/abc123/main.js");
  EXPECT_EQ(garbled.status, 403);
  EXPECT_TRUE(garbled.body.starts_with("invalid plugin manifest JSON: ")) << garbled.body;
}

// Registry and manifest are read for every request: a change shows at once.
TEST_F(PluginAssetServing, DisablingOrReinstallingTakesEffectWithTheNextRequest) {
  const std::string uri = "kavo-plugin://demo-plugin/1.0.0/abc123/main.js";
  ASSERT_EQ(get(uri).status, 200);
  auto registry = *registry_.load_registry();
  registry.upsert(entry("demo-plugin", PluginLifecycleState::PendingDisable, "abc123"));
  ASSERT_TRUE(registry_.save_registry(registry));
  EXPECT_EQ(get(uri).status, 403);
  registry.upsert(entry("demo-plugin", PluginLifecycleState::Enabled, "fff"));
  ASSERT_TRUE(registry_.save_registry(registry));
  EXPECT_EQ(get(uri).status, 403);
  EXPECT_EQ(get("kavo-plugin://demo-plugin/1.0.0/fff/main.js").status, 200);
}

TEST_F(PluginAssetServing, RegistryOrUserFolderFailuresAnswer500) {
  spit(registry_.path(), "not json");
  const AssetResponse broken = get("kavo-plugin://demo-plugin/1.0.0/abc123/main.js");
  EXPECT_EQ(broken.status, 500);
  EXPECT_TRUE(broken.body.starts_with("plugin registry serialization error: ")) << broken.body;
  // A request refused before the registry is read does not see it.
  EXPECT_EQ(get("kavo-plugin://Bad_Id/1/2/main.js").status, 400);

  std::filesystem::remove(registry_.path());
  domain::PluginRegistry registry;
  registry.plugins = {entry("demo-plugin", PluginLifecycleState::Enabled, "abc123")};
  ASSERT_TRUE(registry_.save_registry(registry));
  const AssetResponse no_folder = plugin_asset_protocol(
      {registry_, packages_, validator_,
       [] { return Result<std::string, std::string>(std::unexpected("no home folder")); }},
      "kavo-plugin://demo-plugin/1.0.0/abc123/main.js");
  EXPECT_EQ(no_folder, (AssetResponse{500, "text/plain; charset=utf-8", "no home folder"}));
}

TEST(ContentType, FollowsTheExtensionExactly) {
  const std::pair<std::string, std::string> cases[] = {
      {"a/b.js", "text/javascript; charset=utf-8"},
      {"b.mjs", "text/javascript; charset=utf-8"},
      {"c.css", "text/css; charset=utf-8"},
      {"d.json", "application/json; charset=utf-8"},
      {"e.png", "image/png"},
      {"f.jpg", "image/jpeg"},
      {"g.jpeg", "image/jpeg"},
      {"h.svg", "image/svg+xml"},
      {"i.webp", "image/webp"},
      {"j.JS", "application/octet-stream"},
      {"k.html", "application/octet-stream"},
      {"x.y/noext", "application/octet-stream"},
      {"dir/.js", "application/octet-stream"},
      {"l.\xff", "application/octet-stream"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(content_type(path), want) << path;
}

// PATH and the stub's log for one test; both put back afterwards.
class XdgOpenStub : public ::testing::Test {
 protected:
  void SetUp() override {
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (std::string(KAVO_TESTDATA_DIR) + ":" + old_path_).c_str(), 1);
    ::setenv("KAVO_XDG_LOG", log().c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("KAVO_XDG_LOG");
  }
  std::string log() const { return dir_ / "xdg.log"; }
  // What the stub recorded; it runs detached, so wait (bounded) for it.
  std::string recorded() {
    for (int i = 0; i < 2000 && !infrastructure::testing::exists(log()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return slurp(log());
  }
  UserDataDir data() {
    return [this] { return Result<std::string, std::string>(dir_ / "data"); };
  }

  TempDir dir_;
  std::string old_path_;
};

TEST_F(XdgOpenStub, OpensThePluginsFolderOrOnePluginsFolder) {
  // As in the window, which reaps the orphans it adopts: the opened
  // program ends as one and leaves no zombie.
  infrastructure::adopt_orphans();
  ASSERT_TRUE(plugin_open_plugins_folder(std::nullopt, data()));
  EXPECT_EQ(recorded(), "1\n" + (dir_ / "data/plugins") + "\n");
  std::string opened = "/proc/" + slurp(log() + ".pid");
  opened.erase(opened.find_last_not_of('\n') + 1);
  bool collected = false;
  for (int i = 0; i < 500 && !collected; ++i) {
    infrastructure::reap_adopted_orphans();
    collected = !std::filesystem::exists(opened);
    if (!collected) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(collected) << opened;

  std::filesystem::remove(log());
  ASSERT_TRUE(plugin_open_plugins_folder("demo-plugin", data()));
  EXPECT_EQ(recorded(), "1\n" + (dir_ / "data/plugins/installed/demo-plugin") + "\n");
}

// This process's children (pids), whatever their state.
std::set<pid_t> own_children() {
  std::set<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = slurp(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
        parent == ::getpid())
      out.insert(std::stoi(name));
  }
  return out;
}

// An opener that records its argument, then holds on until the test lets
// it go through a FIFO: the command must have answered by then, the
// folder must arrive as one argument that no shell has read, and neither
// the opener nor what started it may stay behind as a zombie.
TEST_F(XdgOpenStub, AnswersBeforeTheOpenerEndsAndLeavesNoZombie) {
  infrastructure::adopt_orphans();
  const std::string bin = dir_ / "bin";
  const std::string gate = dir_ / "gate";
  std::filesystem::create_directories(bin);
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  spit(bin + "/xdg-open",
       "#!/bin/sh\n"
       "printf '%s' \"$1\" > '" + dir_ / "arg.tmp" + "' && mv '" + dir_ / "arg.tmp" + "' '" +
           dir_ / "arg" + "'\n"
       "read line < '" + gate + "'\n"
       ": > '" + dir_ / "done" + "'\n");
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  ::setenv("PATH", (bin + ":" + old_path_).c_str(), 1);
  const std::string data = dir_ / "it's a \"data\" folder $(x) `y` \\ $HOME";
  const std::set<pid_t> before = own_children();

  ASSERT_TRUE(plugin_open_plugins_folder(
      std::nullopt, [&] { return Result<std::string, std::string>(data); }));

  for (int i = 0; i < 2000 && !infrastructure::testing::exists(dir_ / "arg"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(slurp(dir_ / "arg"), data + "/plugins");
  EXPECT_FALSE(infrastructure::testing::exists(dir_ / "done"));

  // Opened without blocking once the opener reads; until then, no reader.
  int fd = -1;
  for (int i = 0; i < 2000 && fd < 0; ++i) {
    fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, "go\n", 3), 3);
  ::close(fd);
  for (int i = 0; i < 2000 && !infrastructure::testing::exists(dir_ / "done"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(infrastructure::testing::exists(dir_ / "done"));

  // As the window's orphan sweep does; what this started must all be gone.
  std::set<pid_t> left;
  for (int i = 0; i < 500; ++i) {
    infrastructure::reap_adopted_orphans();
    left.clear();
    for (pid_t child : own_children())
      if (!before.contains(child)) left.insert(child);
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(left.empty()) << "children left: " << left.size();
}

TEST_F(XdgOpenStub, RefusesWithInvalidAndStartsNothing) {
  using backend::dto::ErrorDto;
  EXPECT_EQ(plugin_open_plugins_folder("Bad_Id", data()),
            std::unexpected(ErrorDto{
                "INVALID", "invalid plugin field id: expected [a-z0-9][a-z0-9.-]{2,127}"}));
  EXPECT_EQ(plugin_open_plugins_folder(
                std::nullopt,
                [] { return Result<std::string, std::string>(std::unexpected("no data folder")); }),
            std::unexpected(ErrorDto{"INVALID", "no data folder"}));
  ::setenv("PATH", (dir_ / "empty").c_str(), 1);
  EXPECT_EQ(plugin_open_plugins_folder(std::nullopt, data()),
            std::unexpected(ErrorDto{"INVALID", "No such file or directory (os error 2)"}));
  EXPECT_FALSE(infrastructure::testing::exists(log()));
}

}  // namespace
}  // namespace kavo::desktop
