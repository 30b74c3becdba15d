// The plugin use cases over the real package and registry stores, archives
// made with `zip` and unpacked with `unzip`, and the MCP supervisor running
// the fake MCP server that the plugin ships.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "application/plugin/manifest.hpp"
#include "application/plugin/usecases.hpp"
#include "application/testing/recording_event_bus.hpp"
#include "domain/events.hpp"
#include "infrastructure/plugin/mcp_supervisor.hpp"
#include "infrastructure/plugin/package_store.hpp"
#include "infrastructure/plugin/registry_store.hpp"
#include "infrastructure/testing/eventually.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::backend {
namespace {

using namespace application;
using domain::DomainEvent;
using infrastructure::testing::eventually;
using infrastructure::testing::exists;
using infrastructure::testing::slurp;
using infrastructure::testing::spit;
using infrastructure::testing::TempDir;
using State = domain::PluginLifecycleState;

const std::string kFakeMcp =
    // Absolute: the servers run in folders of their own, and a cached build
    // may name this file relative to where the tests start.
    std::filesystem::absolute(
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
        "infrastructure/plugin/testdata/fake_mcp_server.sh")
        .string();

struct PluginCommands : ::testing::Test {
  TempDir tmp;
  std::string app_data = tmp / "data";
  std::shared_ptr<application::testing::RecordingEventBus> events =
      std::make_shared<application::testing::RecordingEventBus>();
  std::shared_ptr<infrastructure::plugin::ExternalMcpPluginSupervisor> supervisor =
      std::make_shared<infrastructure::plugin::ExternalMcpPluginSupervisor>();
  PluginPorts ports{std::make_shared<infrastructure::plugin::FsPluginPackageStore>(app_data + "/plugins"),
                    std::make_shared<infrastructure::plugin::FsPluginRegistryStore>(app_data + "/plugins"),
                    std::make_shared<JsonPluginManifestValidator>("0.3.0"), supervisor, events};

  // A package folder of that version whose MCP server records its starts
  // in "<app data>/record".
  std::string package(const std::string& version) { return package_of("demo.tools", version); }
  // The same for another plugin id, recording in "<app data>/record-<id>".
  std::string package_of(const std::string& id, const std::string& version) {
    const std::string dir = tmp / ("src-" + id + "-" + version);
    const std::string record = id == "demo.tools" ? "record" : "record-" + id;
    spit(dir + "/kavo-plugin.json",
         R"({"kavoPluginManifestVersion":1,"id":")" + id + R"(","displayName":"Demo","version":")" +
             version +
             R"(","main":"dist/index.js","icon":"assets/icon.png","trustLevel":"full",)"
             R"("contributes":{"mcpServers":[{"id":"search","displayName":"Search",)"
             R"("command":"bin/server.sh","args":["${appDataDir}/)" +
             record +
             R"(","demo"],)"
             R"("transport":"stdio","autoStart":true}]}})");
    spit(dir + "/dist/index.js", "export default 1;");
    spit(dir + "/assets/icon.png", "png");
    std::filesystem::create_directories(dir + "/bin");
    std::filesystem::copy_file(kFakeMcp, dir + "/bin/server.sh");
    return dir;
  }
  std::string zipped(const std::string& folder) {
    const std::string zip = folder + ".zip";
    EXPECT_EQ(std::system(("cd '" + folder + "' && zip -qr '" + zip + "' .").c_str()), 0);
    return zip;
  }
  // The pids of the recorded starts.
  std::vector<pid_t> starts(const std::string& record = "record") {
    std::vector<pid_t> out;
    const std::string path = app_data + "/" + record;
    std::istringstream in(exists(path) ? slurp(path) : "");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("start pid=")) out.push_back(std::stoi(line.substr(10)));
    return out;
  }
};

TEST_F(PluginCommands, ReviewInstallListDisableEnableUninstall) {
  const std::string archive = zipped(package("2.0.0"));
  auto review = ReviewPluginPackage(ports).execute(PluginSourceKind::Archive, archive);
  ASSERT_TRUE(review) << review.error().message();
  EXPECT_EQ(review->source, domain::PluginInstallSource(domain::PluginInstallArchive{archive}));
  EXPECT_EQ(review->contribution_summary, (PluginContributionSummary{0, 0, 0, 1}));
  EXPECT_FALSE(exists(app_data + "/plugins/registry.json"));

  auto installed = InstallPluginFromArchive(ports).execute(PluginSourceKind::Archive, archive);
  ASSERT_TRUE(installed) << installed.error().message();
  const std::string hash = installed->review.content_hash.text();
  EXPECT_EQ(slurp(app_data + "/plugins/registry.json"),
            "{\n  \"version\": 1,\n  \"plugins\": [\n    {\n      \"id\": \"demo.tools\",\n"
            "      \"lifecycleState\": \"enabled\",\n      \"source\": {\n"
            "        \"kind\": \"archive\",\n        \"path_label\": \"" +
                archive + "\"\n      },\n      \"contentHash\": \"" + hash +
                "\",\n      \"restartRequired\": true,\n      \"error\": null\n    }\n  ]\n}");
  EXPECT_EQ(events->events(),
            (std::vector<DomainEvent>{DomainEvent::PluginInstalled{
                domain::PluginId::create("demo.tools").value(),
                domain::PluginVersion::create("2.0.0").value()}}));
  ASSERT_TRUE(eventually([&] { return starts().size() == 1; })) << "the server with automatic start";
  EXPECT_EQ(installed->plugin.icon_url,
            "kavo-plugin://demo.tools/2.0.0/" + hash + "/assets/icon.png");

  // An older version over the newer one, from a folder.
  auto older = InstallPluginFromArchive(ports).execute(PluginSourceKind::Directory, package("1.0.0"));
  ASSERT_TRUE(older) << older.error().message();
  EXPECT_EQ(older->plugin.version, "1.0.0");
  EXPECT_EQ(ListPlugins(ports).execute()->front().version, "1.0.0");

  // A registered plugin without its folder is listed, broken.
  ASSERT_TRUE(ports.registry->update_registry([](domain::PluginRegistry& r) {
    domain::PluginRegistryEntry lost;
    lost.id = domain::PluginId::create("lost.one").value();
    lost.lifecycle_state = State::Disabled;
    lost.content_hash = domain::ContentHash::create("ab").value();
    r.upsert(lost);
    return true;
  }));
  auto listed = ListPlugins(ports).execute();
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, "demo.tools");
  EXPECT_EQ((*listed)[1].lifecycle_state, State::Invalid);
  EXPECT_EQ((*listed)[1].error, "not found: plugin package");

  // Disable stops the server; enable starts it again.
  ASSERT_TRUE(eventually([&] { return !starts().empty(); }));
  const pid_t running = starts().back();
  auto disabled = SetPluginEnabled(ports).execute("demo.tools", false);
  ASSERT_TRUE(disabled) << disabled.error().message();
  EXPECT_TRUE(eventually([&] { return ::kill(running, 0) != 0; }));
  const std::size_t before = starts().size();
  ASSERT_TRUE(SetPluginEnabled(ports).execute("demo.tools", true));
  EXPECT_TRUE(eventually([&] { return starts().size() == before + 1; }));

  auto removed = UninstallPlugin(ports).execute("demo.tools");
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(removed->removal_outcome, RemovalOutcome::Removed);
  EXPECT_FALSE(exists(app_data + "/plugins/installed/demo.tools"));
  EXPECT_TRUE(eventually([&] { return ::kill(starts().back(), 0) != 0; }));
  EXPECT_EQ(ListPlugins(ports).execute()->size(), 1u);
}

// One plugin whose installed folder is gone: installing another succeeds,
// names the broken one, and starts the new one's server; at start-up the
// reconcile starts every sound plugin's server and names the broken one.
TEST_F(PluginCommands, APluginWithItsFolderGoneBreaksNoOther) {
  ASSERT_TRUE(InstallPluginFromArchive(ports).execute(PluginSourceKind::Directory,
                                                      package_of("lost.one", "1.0.0")));
  ASSERT_TRUE(eventually([&] { return starts("record-lost.one").size() == 1; }));
  std::filesystem::remove_all(app_data + "/plugins/installed/lost.one");

  auto installed =
      InstallPluginFromArchive(ports).execute(PluginSourceKind::Directory, package("1.0.0"));
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(installed->warnings,
            std::vector<std::string>{"plugin lost.one skipped: not found: plugin package"});
  ASSERT_TRUE(eventually([&] { return starts().size() == 1; })) << "the new plugin's server";
  auto listed = ListPlugins(ports).execute();
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, "demo.tools");
  EXPECT_TRUE((*listed)[0].enabled);
  EXPECT_EQ((*listed)[1].lifecycle_state, State::Invalid);

  // The next start of the application.
  PluginPorts next = ports;
  next.supervisor = std::make_shared<infrastructure::plugin::ExternalMcpPluginSupervisor>();
  auto reconciled = ReconcilePluginMcpServers(next).execute();
  ASSERT_TRUE(reconciled) << reconciled.error().message();
  EXPECT_EQ(*reconciled,
            std::vector<std::string>{"plugin lost.one skipped: not found: plugin package"});
  EXPECT_TRUE(eventually([&] { return starts().size() == 2; }));
}

// Reviews, installs and refusals alike: the web client reviews before it
// installs, and a copy left behind each time would fill the disk.
TEST_F(PluginCommands, NoStagedCopyIsLeftByAReviewOrAnInstall) {
  const std::string staging = app_data + "/plugins/_staging";
  const auto staged_copies = [&] {
    std::size_t n = 0;
    if (exists(staging))
      for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(staging)) ++n;
    return n;
  };
  const std::string folder = package("1.0.0");
  const std::string archive = zipped(folder);
  const std::string refused = package_of("bad.one", "1.0.0");
  spit(refused + "/kavo-plugin.json", R"({"kavoPluginManifestVersion":1})");
  const std::string linked = package_of("linked.one", "1.0.0");
  std::filesystem::create_symlink("index.js", linked + "/dist/alias.js");

  struct Case {
    std::string name;
    std::function<bool()> run;
  };
  const Case cases[] = {
      {"a review of an archive",
       [&] {
         return ReviewPluginPackage(ports).execute(PluginSourceKind::Archive, archive).has_value();
       }},
      {"a review of a folder",
       [&] {
         return ReviewPluginPackage(ports).execute(PluginSourceKind::Directory, folder).has_value();
       }},
      {"an install",
       [&] {
         return InstallPluginFromArchive(ports)
             .execute(PluginSourceKind::Archive, archive)
             .has_value();
       }},
      {"a review the manifest fails",
       [&] { return !ReviewPluginPackage(ports).execute(PluginSourceKind::Directory, refused); }},
      {"an install the manifest fails",
       [&] {
         return !InstallPluginFromArchive(ports).execute(PluginSourceKind::Directory, refused);
       }},
      {"a folder with a link",
       [&] {
         const auto r =
             InstallPluginFromArchive(ports).execute(PluginSourceKind::Directory, linked);
         return !r && r.error() == AppError::Invalid{"symbolic link dist/alias.js"};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.run());
    EXPECT_EQ(staged_copies(), 0u);
  }
  EXPECT_TRUE(exists(app_data + "/plugins/installed/demo.tools/kavo-plugin.json"));
}

}  // namespace
}  // namespace kavo::backend
