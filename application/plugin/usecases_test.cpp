// The plugin commands' use cases over port fakes and the real manifest
// validator: what each changes, publishes and answers, and where each
// failure leaves things.
#include "application/plugin/usecases.hpp"

#include <gtest/gtest.h>

#include "application/plugin/manifest.hpp"
#include "application/testing/fake_plugin_mcp_supervisor.hpp"
#include "application/testing/fake_plugin_package_store.hpp"
#include "application/testing/fake_plugin_registry_store.hpp"
#include "application/testing/recording_event_bus.hpp"
#include "domain/events.hpp"

namespace kavo::application {
namespace {

using domain::DomainEvent;
using domain::PluginLifecycleState;
using domain::PluginRegistryEntry;
using State = PluginLifecycleState;

std::string manifest(std::string id, std::string name = "Demo", std::string version = "1.0.0",
                     std::string contributes = "{}", std::string extra = "") {
  return R"({"kavoPluginManifestVersion":1,"id":")" + id + R"(","displayName":")" + name +
         R"(","version":")" + version + R"(","main":"dist/index.js","trustLevel":"full",)" + extra +
         R"("contributes":)" + contributes + "}";
}

const std::string kServers =
    R"({"menus":[{"id":"m1","label":"M","topLevel":true}],"mcpServers":[)"
    R"({"id":"search","displayName":"Search","command":"bin/search","transport":"stdio","autoStart":true},)"
    R"({"id":"idle","displayName":"Idle","command":"bin/idle","transport":"stdio"}]})";

domain::PluginId pid(const std::string& text) { return domain::PluginId::create(text).value(); }

PluginRegistryEntry entry(const std::string& id, State state, bool restart = false) {
  return {pid(id), state, domain::PluginInstallDirectory{"/src/" + id},
          domain::ContentHash::create("beef").value(), restart, std::nullopt};
}

struct PluginWorld {
  std::shared_ptr<testing::FakePluginPackageStore> packages =
      std::make_shared<testing::FakePluginPackageStore>();
  std::shared_ptr<testing::FakePluginRegistryStore> registry =
      std::make_shared<testing::FakePluginRegistryStore>();
  std::shared_ptr<testing::FakePluginMcpSupervisor> supervisor =
      std::make_shared<testing::FakePluginMcpSupervisor>();
  std::shared_ptr<testing::RecordingEventBus> events =
      std::make_shared<testing::RecordingEventBus>();
  PluginPorts ports{packages, registry, std::make_shared<JsonPluginManifestValidator>("0.3.0"),
                    supervisor, events};

  // An installed, registered plugin.
  void have(const std::string& id, State state, const std::string& text) {
    packages->installed[id] = text;
    registry->registry.plugins.push_back(entry(id, state));
  }
};

struct PluginUseCases : ::testing::Test, PluginWorld {};

TEST_F(PluginUseCases, ReviewStagesAndReportsWithoutInstalling) {
  packages->sources["/src/demo"] = manifest("demo.tools", "Demo", "1.0.0", kServers);
  auto review = ReviewPluginPackage(ports).execute(PluginSourceKind::Directory, "/src/demo");
  ASSERT_TRUE(review) << review.error().message();
  EXPECT_EQ(review->source, domain::PluginInstallSource(domain::PluginInstallDirectory{"/src/demo"}));
  EXPECT_EQ(review->content_hash.text(), "0a1b");
  EXPECT_EQ(review->manifest.id.text(), "demo.tools");
  EXPECT_EQ(review->contribution_summary, (PluginContributionSummary{1, 0, 0, 2}));
  EXPECT_EQ(packages->calls, (std::vector<std::string>{"directory /src/demo",
                                                       "discard /data/plugins/_staging/stage-1"}));
  EXPECT_TRUE(packages->staged.empty()) << "the staged copy goes once reviewed";
  EXPECT_EQ(registry->saves, 0);
  EXPECT_TRUE(events->events().empty());

  packages->sources["/src/demo.zip"] = manifest("demo.tools");
  ASSERT_TRUE(ReviewPluginPackage(ports).execute(PluginSourceKind::Archive, "/src/demo.zip"));
  EXPECT_EQ(packages->calls[2], "archive /src/demo.zip");
  EXPECT_TRUE(packages->staged.empty());
  EXPECT_EQ(parse_plugin_source_kind("Archive"), std::nullopt);
  EXPECT_EQ(parse_plugin_source_kind("archive"), PluginSourceKind::Archive);
}

TEST_F(PluginUseCases, ReviewFailuresCarryTheStoreOrValidatorText) {
  using E = domain::PluginStoreError;
  struct Case {
    std::optional<E> stage_fails;
    std::string text;
    AppError error;
  };
  const Case cases[] = {
      {E::NotFound{}, "", AppError::NotFound{"plugin package"}},
      {E::Invalid{"archive unpacks a link"}, "", AppError::Invalid{"archive unpacks a link"}},
      {E::Format{"not a zip"}, "", AppError::Invalid{"not a zip"}},
      {E::Io{"disk full"}, "", AppError::FileSystem{"disk full"}},
      {std::nullopt, manifest("demo.tools", "  "), AppError::Invalid{"displayName is required"}},
  };
  for (const Case& c : cases) {
    PluginWorld w;
    w.packages->stage_fails = c.stage_fails;
    w.packages->sources["/src/p"] = c.text;
    EXPECT_EQ(ReviewPluginPackage(w.ports).execute(PluginSourceKind::Directory, "/src/p"),
              std::unexpected(c.error))
        << c.error.message();
  }
}

TEST_F(PluginUseCases, InstallRegistersEnabledAnnouncesAndReconciles) {
  have("other.one", State::Disabled, manifest("other.one"));
  packages->sources["/src/demo"] = manifest("demo.tools", "Demo", "2.0.0", kServers);
  auto installed = InstallPluginFromArchive(ports).execute(PluginSourceKind::Directory, "/src/demo");
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_TRUE(installed->restart_required);
  EXPECT_EQ(installed->plugin.lifecycle_state, State::Enabled);
  EXPECT_TRUE(installed->plugin.enabled);
  EXPECT_EQ(installed->plugin.source_kind, "directory");
  EXPECT_EQ(installed->plugin.source_label, "/src/demo");
  EXPECT_EQ(packages->calls, (std::vector<std::string>{"directory /src/demo", "commit demo.tools",
                                                       "discard /data/plugins/_staging/stage-1"}));
  EXPECT_TRUE(installed->warnings.empty());
  const PluginRegistryEntry added{pid("demo.tools"), State::Enabled,
                                  domain::PluginInstallDirectory{"/src/demo"},
                                  domain::ContentHash::create("0a1b").value(), true, std::nullopt};
  EXPECT_EQ(registry->registry.plugins,
            (std::vector<PluginRegistryEntry>{entry("other.one", State::Disabled), added}));
  EXPECT_EQ(events->events(), (std::vector<DomainEvent>{DomainEvent::PluginInstalled{
                                  pid("demo.tools"), domain::PluginVersion::create("2.0.0").value()}}));
  ASSERT_EQ(supervisor->reconciled.size(), 1u);
  ASSERT_EQ(supervisor->reconciled[0].size(), 1u) << "only the server with automatic start";
  EXPECT_EQ(supervisor->reconciled[0][0].key, "plugin:demo.tools:search");

  // Again, older and after a disable: one entry in its place, enabled.
  registry->registry.plugins[1].lifecycle_state = State::Disabled;
  registry->registry.plugins[1].restart_required = false;
  packages->sources["/src/demo"] = manifest("demo.tools", "Demo", "1.0.0");
  supervisor->reconcile_fails = domain::PluginMcpError::Failed{"spawn failed"};
  auto again = InstallPluginFromArchive(ports).execute(PluginSourceKind::Directory, "/src/demo");
  ASSERT_TRUE(again) << "the supervisor's answer does not count";
  EXPECT_EQ(again->plugin.version, "1.0.0");
  EXPECT_EQ(registry->registry.plugins, (std::vector<PluginRegistryEntry>{
                                            entry("other.one", State::Disabled), added}));
  EXPECT_EQ(packages->installed["demo.tools"], manifest("demo.tools", "Demo", "1.0.0"));
}

TEST_F(PluginUseCases, InstallFailuresKeepWhatWasDoneBefore) {
  struct Case {
    std::string name;
    std::function<void(PluginWorld&)> arrange;
    AppError error;
    bool committed;
    bool registered;
  };
  const Case cases[] = {
      {"commit fails",
       [](PluginWorld& w) {
         w.packages->commit_fails = domain::PluginStoreError::Io{"rename: busy"};
       },
       AppError::FileSystem{"rename: busy"}, false, false},
      {"registry unreadable",
       [](PluginWorld& w) {
         w.registry->load_fails = domain::PluginRegistryError::Serialization{"expected value"};
       },
       AppError::Store{"expected value"}, true, false},
      {"registry unwritable",
       [](PluginWorld& w) {
         w.registry->save_fails = domain::PluginRegistryError::Io{"read-only"};
       },
       AppError::Store{"read-only"}, true, false},
      {"the review refuses the manifest",
       [](PluginWorld& w) { w.packages->sources["/src/demo"] = manifest("demo.tools", "  "); },
       AppError::Invalid{"displayName is required"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginWorld w;
    w.packages->sources["/src/demo"] = manifest("demo.tools");
    c.arrange(w);
    EXPECT_EQ(InstallPluginFromArchive(w.ports).execute(PluginSourceKind::Directory, "/src/demo"),
              std::unexpected(c.error));
    EXPECT_EQ(w.packages->installed.contains("demo.tools"), c.committed);
    EXPECT_EQ(w.registry->registry.find(pid("demo.tools")) != nullptr, c.registered);
    EXPECT_EQ(w.events->events().size(), c.registered ? 1u : 0u);
    EXPECT_TRUE(w.supervisor->reconciled.empty());
    EXPECT_TRUE(w.packages->staged.empty()) << "a staged copy is left";
  }
}

// A plugin whose installed folder is gone (listed "invalid") breaks no
// other: the install answers success naming it, and the other plugins'
// servers are handed to the supervisor, on enable and disable too.
TEST_F(PluginUseCases, ABrokenPluginIsSkippedAndNamedWhileTheOthersAreReconciled) {
  have("good.one", State::Enabled, manifest("good.one", "Good", "1.0.0", kServers));
  registry->registry.plugins.push_back(entry("gone.one", State::Enabled));
  packages->sources["/src/demo"] = manifest("demo.tools", "Demo", "1.0.0", kServers);

  auto installed =
      InstallPluginFromArchive(ports).execute(PluginSourceKind::Directory, "/src/demo");
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(installed->warnings,
            std::vector<std::string>{"plugin gone.one skipped: not found: plugin package"});
  EXPECT_EQ(installed->plugin.lifecycle_state, State::Enabled);
  ASSERT_EQ(supervisor->reconciled.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& spec : supervisor->reconciled[0]) keys.push_back(spec.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"plugin:good.one:search", "plugin:demo.tools:search"}));

  auto disabled = SetPluginEnabled(ports).execute("good.one", false);
  ASSERT_TRUE(disabled) << disabled.error().message();
  ASSERT_EQ(supervisor->reconciled.size(), 2u);
  ASSERT_EQ(supervisor->reconciled[1].size(), 1u);
  EXPECT_EQ(supervisor->reconciled[1][0].key, "plugin:demo.tools:search");
  // Its own broken manifest is still the answer for the plugin changed.
  EXPECT_EQ(SetPluginEnabled(ports).execute("gone.one", true),
            std::unexpected(AppError::NotFound{"plugin package"}));
  EXPECT_EQ(supervisor->reconciled.size(), 3u);

  auto catalog = ListPluginRuntimeContributions(ports).execute();
  ASSERT_TRUE(catalog) << catalog.error().message();
  ASSERT_EQ(catalog->plugins.size(), 1u);
  EXPECT_EQ(catalog->plugins[0].id, "demo.tools");
}

TEST_F(PluginUseCases, ListSortsByNameThenIdAndShowsBrokenPluginsAsInvalid) {
  have("zeta.b", State::Enabled, manifest("zeta.b", "beta"));
  have("alpha.z", State::PendingDisable, manifest("alpha.z", "Alpha"));
  have("alpha.a", State::Disabled, manifest("alpha.a", "Alpha"));
  registry->registry.plugins.push_back(entry("gone.one", State::Enabled, true));
  const auto before = registry->registry;
  auto listed = ListPlugins(ports).execute();
  ASSERT_TRUE(listed);
  std::vector<std::string> order;
  for (const PluginAdmin& p : *listed) order.push_back(p.id);
  EXPECT_EQ(order, (std::vector<std::string>{"alpha.a", "alpha.z", "zeta.b", "gone.one"}));
  EXPECT_EQ((*listed)[1].pending_enable_state, false);
  EXPECT_FALSE((*listed)[1].enabled);
  const PluginAdmin& broken = listed->back();
  EXPECT_EQ(broken, (PluginAdmin{"gone.one", "gone.one", std::nullopt, "0.0.0", std::nullopt,
                                 std::nullopt, "directory", "/src/gone.one", State::Invalid, false,
                                 std::nullopt, false, true, {}, "not found: plugin package"}));
  EXPECT_EQ(registry->registry, before);

  registry->load_fails = domain::PluginRegistryError::Io{"gone"};
  EXPECT_EQ(ListPlugins(ports).execute(), std::unexpected(AppError::Store{"gone"}));
  PluginWorld empty;
  EXPECT_EQ(ListPlugins(empty.ports).execute(), std::vector<PluginAdmin>{});
  EXPECT_EQ(ListPluginRuntimeContributions(empty.ports).execute(), PluginRuntimeCatalog{});
}

TEST_F(PluginUseCases, EnableAndDisable) {
  have("demo.tools", State::Disabled, manifest("demo.tools", "Demo", "1.0.0", kServers));
  auto enabled = SetPluginEnabled(ports).execute("demo.tools", true);
  ASSERT_TRUE(enabled) << enabled.error().message();
  EXPECT_TRUE(enabled->enabled);
  EXPECT_TRUE(enabled->restart_required);
  EXPECT_EQ(events->events(), std::vector<DomainEvent>{DomainEvent::PluginEnabled{pid("demo.tools")}});
  EXPECT_EQ(supervisor->calls, std::vector<std::string>{"reconcile"});
  ASSERT_EQ(supervisor->reconciled.back().size(), 1u);

  events->clear();
  supervisor->calls.clear();
  auto disabled = SetPluginEnabled(ports).execute("demo.tools", false);
  ASSERT_TRUE(disabled);
  EXPECT_EQ(disabled->lifecycle_state, State::Disabled);
  EXPECT_EQ(supervisor->calls, (std::vector<std::string>{"stop demo.tools", "reconcile"}));
  EXPECT_TRUE(supervisor->reconciled.back().empty());
  EXPECT_EQ(events->events(),
            (std::vector<DomainEvent>{DomainEvent::PluginDisabled{pid("demo.tools"), true}}));

  // Servers that cannot be stopped: PROCESS, no event, the registry says
  // disabled all the same.
  registry->registry.plugins[0].lifecycle_state = State::Enabled;
  events->clear();
  supervisor->stop_fails = domain::PluginMcpError::Failed{"kill refused"};
  EXPECT_EQ(SetPluginEnabled(ports).execute("demo.tools", false),
            std::unexpected(AppError::Process{"plugin MCP error: kill refused"}));
  EXPECT_EQ(registry->registry.plugins[0].lifecycle_state, State::Disabled);
  EXPECT_TRUE(events->events().empty());

  const int saves = registry->saves;
  EXPECT_EQ(SetPluginEnabled(ports).execute("Demo", true),
            std::unexpected(AppError::Invalid{
                "invalid plugin field id: expected [a-z0-9][a-z0-9.-]{2,127}"}));
  EXPECT_EQ(SetPluginEnabled(ports).execute("nope.one", true),
            std::unexpected(AppError::NotFound{"plugin"}));
  EXPECT_EQ(registry->saves, saves);
}

TEST_F(PluginUseCases, UninstallStopsForgetsAndRemoves) {
  using Removal = Result<std::optional<bool>, domain::PluginStoreError>;
  struct Case {
    Removal store;
    Result<RemovalOutcome, AppError> outcome;
  };
  const Case cases[] = {
      {Removal(std::optional<bool>(false)), RemovalOutcome::Removed},
      {Removal(std::optional<bool>(true)), RemovalOutcome::Tombstoned},
      {Removal(std::optional<bool>()), RemovalOutcome::NotFound},
      {Removal(std::unexpected(domain::PluginStoreError::Io{"busy"})),
       std::unexpected(AppError::FileSystem{"busy"})},
  };
  for (const Case& c : cases) {
    PluginWorld w;
    w.have("demo.tools", State::Enabled, manifest("demo.tools"));
    w.packages->remove_answer.emplace(c.store);
    auto got = UninstallPlugin(w.ports).execute("demo.tools");
    if (c.outcome) {
      EXPECT_EQ(got, (PluginUninstallResult{"demo.tools", *c.outcome, true}));
      EXPECT_EQ(w.events->events(),
                (std::vector<DomainEvent>{DomainEvent::PluginUninstalled{pid("demo.tools"), true}}));
    } else {
      EXPECT_EQ(got, std::unexpected(c.outcome.error()));
      EXPECT_TRUE(w.events->events().empty());
    }
    EXPECT_EQ(w.supervisor->calls, std::vector<std::string>{"stop demo.tools"});
    EXPECT_TRUE(w.registry->registry.plugins.empty());
  }

  // Not registered: answered after the stop; stop refused: nothing changes.
  have("demo.tools", State::Enabled, manifest("demo.tools"));
  EXPECT_EQ(UninstallPlugin(ports).execute("nope.one"),
            std::unexpected(AppError::NotFound{"plugin"}));
  EXPECT_EQ(supervisor->calls, std::vector<std::string>{"stop nope.one"});
  supervisor->stop_fails = domain::PluginMcpError::Failed{"kill refused"};
  EXPECT_EQ(UninstallPlugin(ports).execute("demo.tools"),
            std::unexpected(AppError::Process{"plugin MCP error: kill refused"}));
  EXPECT_EQ(registry->registry.plugins.size(), 1u);
  EXPECT_EQ(registry->saves, 0);
}

TEST_F(PluginUseCases, RuntimeCatalogueListsTheActivePluginsWithTheirUrls) {
  have("demo.tools", State::PendingEnable,
       manifest("demo.tools", "Demo", "1.0.0", "{}", R"("icon":"assets/icon.png",)"));
  have("off.one", State::PendingDisable, manifest("off.one"));
  auto catalog = ListPluginRuntimeContributions(ports).execute();
  ASSERT_TRUE(catalog) << catalog.error().message();
  ASSERT_EQ(catalog->plugins.size(), 1u);
  EXPECT_EQ(catalog->plugins[0].bundle_url, "kavo-plugin://demo.tools/1.0.0/beef/dist/index.js");
  EXPECT_EQ(catalog->plugins[0].icon_url, "kavo-plugin://demo.tools/1.0.0/beef/assets/icon.png");
  EXPECT_EQ(catalog->plugins[0].content_hash, "beef");

  // A broken active plugin is left out; the others are still served.
  registry->registry.plugins.push_back(entry("gone.one", State::Enabled));
  EXPECT_EQ(ListPluginRuntimeContributions(ports).execute(), catalog);
}

// The registry changes of two commands at once are both kept when the
// store serialises its updates (as the file store does).
TEST_F(PluginUseCases, CommandsChangeTheRegistryThroughOneUpdate) {
  class CountingRegistry final : public domain::PluginRegistryStore {
   public:
    Result<domain::PluginRegistry, domain::PluginRegistryError> load_registry() override {
      ++loads;
      return registry;
    }
    Result<void, domain::PluginRegistryError> save_registry(
        const domain::PluginRegistry&) override {
      ++plain_saves;
      return {};
    }
    Result<bool, domain::PluginRegistryError> update_registry(
        const std::function<bool(domain::PluginRegistry&)>& change) override {
      ++updates;
      return change(registry);
    }
    domain::PluginRegistry registry;
    int loads = 0, plain_saves = 0, updates = 0;
  };
  auto counting = std::make_shared<CountingRegistry>();
  ports.registry = counting;
  packages->installed["demo.tools"] = manifest("demo.tools");
  counting->registry.plugins.push_back(entry("demo.tools", State::Enabled));
  packages->sources["/src/x"] = manifest("x.tools");
  ASSERT_TRUE(SetPluginEnabled(ports).execute("demo.tools", false));
  ASSERT_TRUE(InstallPluginFromArchive(ports).execute(PluginSourceKind::Directory, "/src/x"));
  ASSERT_TRUE(UninstallPlugin(ports).execute("x.tools"));
  EXPECT_EQ(counting->updates, 3);
  EXPECT_EQ(counting->plain_saves, 0);
  EXPECT_EQ(counting->loads, 0);
}

}  // namespace
}  // namespace kavo::application
