// The shared plugin helpers: the MCP servers of the active plugins as one
// table, the administration row of each lifecycle state, and the small
// text rules.
#include "application/plugin/admin.hpp"

#include <gtest/gtest.h>

#include "application/plugin/manifest.hpp"
#include "application/testing/fake_plugin_mcp_supervisor.hpp"
#include "application/testing/fake_plugin_package_store.hpp"
#include "application/testing/fake_plugin_registry_store.hpp"

namespace kavo::application {
namespace {

using State = domain::PluginLifecycleState;
using domain::PluginMcpServerSpec;

domain::PluginId plugin_id(const std::string& text) { return domain::PluginId::create(text).value(); }

domain::PluginRegistryEntry archived_entry(const std::string& id, State state) {
  return {plugin_id(id), state, domain::PluginInstallArchive{"/src/" + id + ".zip"},
          domain::ContentHash::create("ab").value(), false, std::nullopt};
}

std::string with_servers(const std::string& id, const std::string& servers) {
  return R"({"kavoPluginManifestVersion":1,"id":")" + id +
         R"(","displayName":"D","version":"1.0.0","main":"dist/index.js","trustLevel":"full",)"
         R"("contributes":{"mcpServers":[)" +
         servers + "]}}";
}

std::string server(const std::string& id, const std::string& extra = R"("autoStart":true)") {
  return R"({"id":")" + id + R"(","displayName":"S )" + id +
         R"(","command":"bin/server","transport":"stdio",)" + extra + "}";
}

PluginMcpServerSpec spec(const std::string& plugin, const std::string& id, std::string command,
                         std::string cwd, std::vector<std::string> args = {},
                         domain::EnvPairs env = {}) {
  return {"plugin:" + plugin + ":" + id, plugin_id(plugin), id, "S " + id, std::move(command),
          std::move(args), std::move(env), std::move(cwd), "stdio"};
}

TEST(ActiveMcpSpecs, ServersOfActivePluginsResolvedAgainstTheirFolders) {
  const std::string root = "/data/plugins/installed/";
  struct Plugin {
    std::string id;
    State state;
    std::string servers;
    bool installed = true;
  };
  struct Case {
    std::string name;
    std::vector<Plugin> plugins;
    std::vector<PluginMcpServerSpec> specs;
    std::optional<std::string> app_data = "/data";
  };
  const Case cases[] = {
      {"inactive plugins give nothing",
       {{"off.one", State::Disabled, server("a1x")},
        {"pend.dis", State::PendingDisable, server("a1x")},
        {"pend.uni", State::PendingUninstall, server("a1x")},
        {"bad.one", State::Invalid, server("a1x")}},
       {}},
      {"pending-enable counts; servers without automatic start do not",
       {{"demo.tools", State::PendingEnable, server("one") + "," + server("two", R"("autoStart":false)")}},
       {spec("demo.tools", "one", root + "demo.tools/bin/server", root + "demo.tools")}},
      {"registry order, then manifest order",
       {{"b.plugin", State::Enabled, server("s22") + "," + server("s11")},
        {"a.plugin", State::Enabled, server("s33")}},
       {spec("b.plugin", "s22", root + "b.plugin/bin/server", root + "b.plugin"),
        spec("b.plugin", "s11", root + "b.plugin/bin/server", root + "b.plugin"),
        spec("a.plugin", "s33", root + "a.plugin/bin/server", root + "a.plugin")}},
      {"variables in command, arguments, environment and folder",
       {{"demo.tools", State::Enabled,
         R"({"id":"var","displayName":"S var","command":"${pluginRoot}/bin/s","transport":"stdio",)"
         R"("autoStart":true,"args":["--data=${appDataDir}/cache","${x}"],)"
         R"("env":{"P":"${pluginRoot}:${pluginRoot}"},"cwd":"${appDataDir}/work"})"}},
       {spec("demo.tools", "var", root + "demo.tools/bin/s", "/data/work",
             {"--data=/data/cache", "${x}"},
             {{"P", root + "demo.tools:" + root + "demo.tools"}})}},
      {"no user data folder leaves its variable",
       {{"demo.tools", State::Enabled,
         R"({"id":"var","displayName":"S var","command":"bin/s","transport":"stdio",)"
         R"("autoStart":true,"args":["${appDataDir}"]})"}},
       {spec("demo.tools", "var", root + "demo.tools/bin/s", root + "demo.tools", {"${appDataDir}"})},
       std::nullopt},
      {"a command allowed as written stays as written",
       {{"demo.tools", State::Enabled,
         R"({"id":"node","displayName":"S node","command":"node","transport":"stdio",)"
         R"("autoStart":true,"allowAbsoluteCommand":true})"}},
       {spec("demo.tools", "node", "node", root + "demo.tools")}},
      {"a plugin without installed folder uses its id",
       {{"lost.one", State::Enabled, server("abc"), false}},
       {spec("lost.one", "abc", "lost.one/bin/server", "lost.one")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakePluginPackageStore packages;
    packages.app_data = c.app_data;
    JsonPluginManifestValidator validator("0.3.0");
    domain::PluginRegistry registry;
    for (const Plugin& p : c.plugins) {
      registry.plugins.push_back(archived_entry(p.id, p.state));
      packages.installed[p.id] = with_servers(p.id, p.servers);
      if (!p.installed) packages.unlisted.insert(p.id);
    }
    auto got = active_mcp_specs(packages, validator, registry);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->specs, c.specs);
    EXPECT_TRUE(got->skipped.empty());
    if (c.name.starts_with("inactive")) {
      EXPECT_EQ(packages.manifest_reads, 0);
    }
  }
}

TEST(ActiveMcpSpecs, FolderWithTrailingSlashesJoinsOnce) {
  // The package store's folder as reported, trailing separators included.
  class SlashedStore final : public domain::PluginPackageStore {
   public:
    Result<std::vector<domain::PluginPackageRef>, domain::PluginStoreError> list_installed()
        override {
      return std::vector<domain::PluginPackageRef>{{"/p/demo.tools/\\/", plugin_id("demo.tools")}};
    }
    Result<std::string, domain::PluginStoreError> read_manifest(
        const domain::PluginPackageRef&) override {
      return with_servers("demo.tools", server("abc"));
    }
    Result<domain::StagedPluginPackage, domain::PluginStoreError> install_from_archive(
        std::string_view) override {
      return std::unexpected(domain::PluginStoreError::NotFound{});
    }
    Result<domain::StagedPluginPackage, domain::PluginStoreError> install_from_directory(
        std::string_view) override {
      return std::unexpected(domain::PluginStoreError::NotFound{});
    }
    Result<void, domain::PluginStoreError> discard_staged(
        const domain::StagedPluginPackage&) override {
      return {};
    }
    Result<domain::PluginPackageRef, domain::PluginStoreError> commit_install(
        domain::StagedPluginPackage, const domain::PluginId&) override {
      return std::unexpected(domain::PluginStoreError::NotFound{});
    }
    Result<std::optional<bool>, domain::PluginStoreError> remove_package(
        const domain::PluginId&) override {
      return std::optional<bool>();
    }
    std::string bundle_url(const domain::PluginId&, std::string_view, std::string_view) override {
      return {};
    }
    std::optional<std::string> app_data_dir_label() override { return std::nullopt; }
  } packages;
  JsonPluginManifestValidator validator("0.3.0");
  domain::PluginRegistry registry;
  registry.plugins.push_back(archived_entry("demo.tools", State::Enabled));
  auto got = active_mcp_specs(packages, validator, registry);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->specs.size(), 1u);
  EXPECT_EQ(got->specs[0].command, "/p/demo.tools/bin/server");
  EXPECT_EQ(got->specs[0].cwd, "/p/demo.tools/\\/");
}

// Whatever keeps one active plugin from being read, the others' servers
// are listed and the broken ones named; only a store that cannot list its
// plugins fails the list.
TEST(ActiveMcpSpecs, BrokenActivePluginsAreSkippedAndNamed) {
  testing::FakePluginPackageStore packages;
  JsonPluginManifestValidator validator("0.3.0");
  domain::PluginRegistry registry;
  registry.plugins.push_back(archived_entry("bad.one", State::Enabled));
  packages.installed["bad.one"] =
      R"({"kavoPluginManifestVersion":2,"id":"bad.one","displayName":"D","version":"1.0.0",)"
      R"("main":"dist/index.js","trustLevel":"full","contributes":{}})";
  registry.plugins.push_back(archived_entry("good.one", State::Enabled));
  packages.installed["good.one"] = with_servers("good.one", server("abc"));
  registry.plugins.push_back(archived_entry("gone.one", State::PendingEnable));
  registry.plugins.push_back(archived_entry("off.one", State::Disabled));

  auto got = active_mcp_specs(packages, validator, registry);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->specs.size(), 1u);
  EXPECT_EQ(got->specs[0].key, "plugin:good.one:abc");
  EXPECT_EQ(got->skipped,
            (std::vector<SkippedPlugin>{
                {plugin_id("bad.one"), AppError::Invalid{"kavoPluginManifestVersion must be 1"}},
                {plugin_id("gone.one"), AppError::NotFound{"plugin package"}}}));
  EXPECT_EQ(got->skipped[1].warning(), "plugin gone.one skipped: not found: plugin package");

  packages.list_fails = domain::PluginStoreError::Io{"plugins folder unreadable"};
  EXPECT_EQ(active_mcp_specs(packages, validator, registry),
            std::unexpected(AppError::FileSystem{"plugins folder unreadable"}));
}

TEST(AdminFromDescriptor, StateFlagsIconAndCounts) {
  JsonPluginManifestValidator validator("0.3.0");
  auto manifest = validator.validate(
      R"({"kavoPluginManifestVersion":1,"id":"my.plugin","displayName":"Mine","version":"1.0.0",)"
      R"("main":"dist/index.js","icon":"assets/icon.png","trustLevel":"full","contributes":{)"
      R"("menus":[{"id":"m1","label":"A","topLevel":true},{"id":"m2","label":"B","topLevel":true}],)"
      R"("layouts":[{"type":"lay","label":"L","component":"C"}],"mcpServers":[)" +
      server("s01") + "," + server("s02") + "," + server("s03") + "]}}");
  ASSERT_TRUE(manifest) << manifest.error().message();
  struct Case {
    State state;
    bool enabled;
    std::optional<bool> pending_enable;
    bool pending_uninstall;
  };
  for (const Case& c : {Case{State::Enabled, true, std::nullopt, false},
                        Case{State::Disabled, false, std::nullopt, false},
                        Case{State::PendingEnable, true, true, false},
                        Case{State::PendingDisable, false, false, false},
                        Case{State::PendingUninstall, false, std::nullopt, true},
                        Case{State::Invalid, false, std::nullopt, false}}) {
    auto e = archived_entry("my.plugin", c.state);
    e.error = "boom";
    const PluginAdmin admin = admin_from_descriptor({e, *manifest});
    EXPECT_EQ(admin.enabled, c.enabled);
    EXPECT_EQ(admin.pending_enable_state, c.pending_enable);
    EXPECT_EQ(admin.pending_uninstall, c.pending_uninstall);
    EXPECT_EQ(admin.icon_url, "kavo-plugin://my.plugin/1.0.0/ab/assets/icon.png");
    EXPECT_EQ(admin.source_kind, "archive");
    EXPECT_EQ(admin.source_label, "/src/my.plugin.zip");
    EXPECT_EQ(admin.contribution_summary, (PluginContributionSummary{2, 0, 1, 3}));
    EXPECT_EQ(admin.error, "boom");
  }
}

TEST(PluginTextRules, SubstitutionAbsolutenessAndErrors) {
  EXPECT_EQ(substitute_vars("${pluginRoot}/a:${pluginRoot}", "/p", std::nullopt), "/p/a:/p");
  EXPECT_EQ(substitute_vars("${appDataDir}/x ${other}", "/p", std::nullopt), "${appDataDir}/x ${other}");
  EXPECT_EQ(substitute_vars("${appDataDir}/x", "/p", "/d"), "/d/x");
  // The plugin folder may itself hold the other variable's text.
  EXPECT_EQ(substitute_vars("${pluginRoot}", "${appDataDir}", "/d"), "/d");
  for (const char* yes : {"/", "\\x", "C:\\x", "x:y"}) EXPECT_TRUE(looks_absolute(yes)) << yes;
  for (const char* no : {"", "C", "bin/x", "${pluginRoot}/x"}) EXPECT_FALSE(looks_absolute(no)) << no;
  EXPECT_EQ(plugin_asset_url("my.plugin", "1.0.0", "h", "a b/c.png"),
            "kavo-plugin://my.plugin/1.0.0/h/a b/c.png");
  EXPECT_EQ(plugin_package_ref(plugin_id("my.plugin")),
            (domain::PluginPackageRef{"my.plugin", plugin_id("my.plugin")}));
  EXPECT_EQ(map_store(domain::PluginStoreError::NotFound{}).message(), "not found: plugin package");
  EXPECT_EQ(map_mcp(domain::PluginMcpError::Failed{"x"}).message(),
            "process error: plugin MCP error: x");
}

TEST(ReconcilePluginMcpServers, HandsTheActiveServersToTheSupervisor) {
  auto packages = std::make_shared<testing::FakePluginPackageStore>();
  auto registry = std::make_shared<testing::FakePluginRegistryStore>();
  auto supervisor = std::make_shared<testing::FakePluginMcpSupervisor>();
  packages->installed["demo.tools"] = with_servers("demo.tools", server("abc"));
  registry->registry.plugins.push_back(archived_entry("demo.tools", State::Enabled));
  ReconcilePluginMcpServers reconcile(
      {packages, registry, std::make_shared<JsonPluginManifestValidator>("0.3.0"), supervisor,
       nullptr});
  EXPECT_EQ(reconcile.execute(), std::vector<std::string>{});
  ASSERT_EQ(supervisor->reconciled.size(), 1u);
  EXPECT_EQ(supervisor->reconciled[0].size(), 1u);

  // A plugin whose folder is gone, at start-up: the others still start.
  registry->registry.plugins.insert(registry->registry.plugins.begin(),
                                    archived_entry("gone.one", State::Enabled));
  EXPECT_EQ(reconcile.execute(),
            std::vector<std::string>{"plugin gone.one skipped: not found: plugin package"});
  ASSERT_EQ(supervisor->reconciled.size(), 2u);
  ASSERT_EQ(supervisor->reconciled[1].size(), 1u);
  EXPECT_EQ(supervisor->reconciled[1][0].key, "plugin:demo.tools:abc");
  supervisor->reconcile_fails = domain::PluginMcpError::Failed{"spawn failed"};
  EXPECT_EQ(reconcile.execute(),
            std::unexpected(AppError::Process{"plugin MCP error: spawn failed"}));
  registry->load_fails = domain::PluginRegistryError::Io{"gone"};
  EXPECT_EQ(reconcile.execute(), std::unexpected(AppError::Store{"gone"}));
}

}  // namespace
}  // namespace kavo::application
