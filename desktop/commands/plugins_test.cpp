// The plugin manager's commands, the deletion of a model server and the
// answer to the embedder suggestion, through the router over a real core:
// packages made in the test folder (archives with `zip`), the core's
// plugin stores under the data folder, answers compared whole, then the
// files and events left behind.
#include "backend/core/modules/plugins.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "backend/core/modules/memory.hpp"
#include "backend/dto/admin.hpp"
#include "backend/dto/model_server.hpp"
#include "desktop/plugins.hpp"
#include "desktop/testing/command_fixture.hpp"
#include "domain/ports/embedder_prompt_store.hpp"
#include "domain/ports/plugin_manifest_validator.hpp"
#include "domain/ports/plugin_package_store.hpp"
#include "domain/ports/plugin_registry_store.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/profile/agent_profile.hpp"
#include "infrastructure/store/embedder/embedder.hpp"
#include "infrastructure/testing/temp_dir.hpp"

// A namespace per file: CI compiles several test files as one unit.
namespace kavo::desktop::commands::testing::plugins_test {
namespace {

namespace dto = backend::dto;
using infrastructure::testing::exists;
using infrastructure::testing::slurp;
using infrastructure::testing::spit;

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kServer = "55555555-5555-4555-8555-555555555555";

std::string ok(const auto& value) { return "ok " + json::write_compact(value); }

constexpr std::string_view kBadId =
    "invalid input: invalid plugin field id: expected [a-z0-9][a-z0-9.-]{2,127}";

struct PluginCommands : CommandTest {
  std::string registry_file() const { return data() + "/plugins/registry.json"; }

  // A package folder holding a script bundle and an icon.
  std::string package(const std::string& name) {
    const std::string folder = dir.path() + "/" + name;
    spit(
        folder + "/kavo-plugin.json",
        R"({"kavoPluginManifestVersion":1,"id":"demo.tools","displayName":"Demo",)"
        R"("publisher":"Acme","version":"1.2.0","main":"dist/index.js","icon":"assets/icon.png",)"
         R"("trustLevel":"full","contributes":{}})");
    spit(folder + "/dist/index.js", "export default 1;");
    spit(folder + "/assets/icon.png", "png");
    return folder;
  }
  std::string zipped(const std::string& folder) {
    const std::string zip = folder + ".zip";
    EXPECT_EQ(std::system(("cd '" + folder + "' && zip -qr '" + zip + "' .").c_str()), 0);
    return zip;
  }

  // The record a review answers, for a package of `package`.
  static dto::PluginReviewDto review(std::string kind, std::string label, std::string hash) {
    return {"demo.tools",
            "Demo",
            "Acme",
            "1.2.0",
            std::nullopt,
            std::move(kind),
            std::move(label),
            std::move(hash),
            dto::PluginTrustLevel::Full,
            {},
            {}};
  }
  static dto::PluginAdminDto admin(std::string label, const std::string& hash, bool enabled) {
    return {
        "demo.tools",
        "Demo",
        "Acme",
        "1.2.0",
        std::nullopt,
        "kavo-plugin://demo.tools/1.2.0/" + hash + "/assets/icon.png",
        "archive",
        std::move(label),
        enabled ? domain::PluginLifecycleState::Enabled : domain::PluginLifecycleState::Disabled,
        enabled,
        std::nullopt,
        false,
        true,
        dto::PluginTrustLevel::Full,
        {},
        std::nullopt};
  }

  // The hash a review answered.
  static std::string hash_of(const std::string& answer) {
    auto read = json::read<dto::PluginReviewDto>(answer.substr(3));
    return read ? read->content_hash : std::string();
  }

  backend::core::PluginsModule& plugins() { return *core->plugins; }
  AssetResponse asset(std::string_view uri) {
    return plugin_asset_protocol({*plugins().registry, *plugins().packages, *plugins().validator,
                                  [this]() -> Result<std::string, std::string> { return data(); }},
                                 uri);
  }
};

TEST_F(PluginCommands, ReviewInstallListDisableEnableUninstall) {
  const std::string folder = package("demo");
  const std::string archive = zipped(folder);

  // Refusals that change nothing: a source kind of another case, a bad id.
  EXPECT_EQ(call("plugin_review_package",
                 R"({"input":{"sourceKind":"Archive","path":")" + archive + "\"}}"),
            err("INVALID", "invalid plugin source kind: Archive"));
  EXPECT_FALSE(exists(data() + "/plugins"));
  EXPECT_EQ(call("plugin_set_enabled", R"({"pluginId":"Bad_Id","enabled":true})"),
            err("INVALID", kBadId));
  EXPECT_EQ(call("plugin_uninstall", R"({"pluginId":"ab"})"), err("INVALID", kBadId));
  EXPECT_TRUE(call("plugin_set_enabled", R"({"pluginId":"demo.tools","enabled":"yes"})")
                  .starts_with("err \"invalid args `enabled` for command `plugin_set_enabled`"));
  EXPECT_EQ(call("plugin_set_enabled", R"({"pluginId":"demo.tools","enabled":true})"),
            err("NOT_FOUND", "not found: plugin"));
  EXPECT_EQ(call("plugin_list_plugins", "{}"), "ok []");
  EXPECT_EQ(call("plugin_list_runtime_contributions", "{}"), R"(ok {"plugins":[]})");

  // A review stages and reports; nothing is registered.
  const std::string reviewed = call(
      "plugin_review_package", R"({"input":{"sourceKind":"directory","path":")" + folder + "\"}}");
  const std::string hash = hash_of(reviewed);
  ASSERT_FALSE(hash.empty()) << reviewed;
  EXPECT_EQ(reviewed, ok(review("directory", folder, hash)));
  EXPECT_FALSE(exists(registry_file()));
  EXPECT_TRUE(take_events().empty());

  // Installed from the archive: registered enabled, announced.
  EXPECT_EQ(call("plugin_install_from_archive", R"({"path":")" + archive + "\"}"),
            ok(dto::PluginInstallResultDto{admin(archive, hash, true),
                                           review("archive", archive, hash), true, {}}));
  EXPECT_TRUE(exists(registry_file()));
  EXPECT_EQ(take_events(),
            std::vector<std::string>{
                R"({"type":"pluginInstalled","pluginId":"demo.tools","version":"1.2.0"})"});
  EXPECT_EQ(call("plugin_list_plugins", "{}"), ok(std::vector{admin(archive, hash, true)}));

  // The runtime catalogue names the bundle that the scheme serves.
  const std::string bundle = "kavo-plugin://demo.tools/1.2.0/" + hash + "/dist/index.js";
  EXPECT_EQ(call("plugin_list_runtime_contributions", "{}"),
            ok(dto::PluginRuntimeContributionCatalogDto{
                {{"demo.tools",
                  "Demo",
                  "Acme",
                  "1.2.0",
                  bundle,
                  "kavo-plugin://demo.tools/1.2.0/" + hash + "/assets/icon.png",
                  hash,
                  {}}}}));
  EXPECT_EQ(asset(bundle),
            (AssetResponse{200, "text/javascript; charset=utf-8", "export default 1;"}));

  // Disabled: out of the catalogue, its assets no longer served.
  EXPECT_EQ(call("plugin_set_enabled", R"({"pluginId":"demo.tools","enabled":false})"),
            ok(admin(archive, hash, false)));
  EXPECT_EQ(take_events(),
            std::vector<std::string>{
                R"({"type":"pluginDisabled","pluginId":"demo.tools","restartRequired":true})"});
  EXPECT_EQ(call("plugin_list_runtime_contributions", "{}"), R"(ok {"plugins":[]})");
  EXPECT_NE(asset(bundle).status, 200);
  EXPECT_EQ(call("plugin_set_enabled", R"({"pluginId":"demo.tools","enabled":true})"),
            ok(admin(archive, hash, true)));
  EXPECT_EQ(asset(bundle).status, 200);

  EXPECT_EQ(call("plugin_uninstall", R"({"pluginId":"demo.tools"})"),
            R"(ok {"pluginId":"demo.tools","removalOutcome":"removed","restartRequired":true})");
  EXPECT_FALSE(exists(data() + "/plugins/installed/demo.tools"));
  EXPECT_EQ(call("plugin_list_plugins", "{}"), "ok []");
  EXPECT_EQ(call("plugin_uninstall", R"({"pluginId":"demo.tools"})"),
            err("NOT_FOUND", "not found: plugin"));
}

TEST_F(PluginCommands, InstallFromAFolderAndAMissingPackage) {
  const std::string folder = package("demo");
  EXPECT_EQ(call("plugin_install_from_directory", R"({"path":")" + dir.path() + "/none\"}"),
            err("NOT_FOUND", "not found: plugin package"));
  EXPECT_FALSE(exists(registry_file()));
  const std::string installed =
      call("plugin_install_from_directory", R"({"path":")" + folder + "\"}");
  auto read = json::read<dto::PluginInstallResultDto>(installed.substr(3));
  ASSERT_TRUE(read) << installed;
  EXPECT_EQ(read->plugin.source_kind, "directory");
  EXPECT_EQ(read->plugin.source_label, folder);
  EXPECT_EQ(read->plugin.lifecycle_state, domain::PluginLifecycleState::Enabled);
  EXPECT_TRUE(read->restart_required);
}

TEST_F(PluginCommands, DeleteModelServerRefusedWhileAProfileNamesIt) {
  const std::string config = fmt::format(
      R"({{"id":"{}","kind":"llamaCpp","name":"local","baseURL":"http://127.0.0.1:8080/v1",)"
      R"("port":8080,"servedModelName":"qwen","autoStart":false,"stopPolicy":"keepAlive"}})",
      kServer);
  ASSERT_TRUE(
      call("save_model_server", R"({"request":{"config":)" + config + "}}").starts_with("ok "));
  const std::string file = data() + "/model-servers.json";
  const std::string stored = slurp(file);

  domain::AgentProfile profile;
  profile.id = domain::ProfileId::new_random();
  profile.name = "oc";
  profile.command = "opencode";
  profile.opencode = domain::OpenCodeConfig{};
  profile.opencode->local_model_server_id = id_of<domain::LocalModelServerId>(kServer);
  ASSERT_TRUE(core->ports->profile_store->save(profile));

  EXPECT_EQ(call("delete_model_server", R"({"serverId":"x"})"),
            err("INVALID", "invalid model server id: x"));
  EXPECT_EQ(call("delete_model_server", fmt::format(R"({{"serverId":"{}"}})", kServer)),
            "err " + json::write_compact(dto::ErrorDto::from(application::AppError::ModelServer{
                         "model_server_in_use", "model server in use: " + std::string(kServer)})));
  EXPECT_EQ(slurp(file), stored);

  profile.opencode->local_model_server_id.reset();
  ASSERT_TRUE(core->ports->profile_store->save(profile));
  EXPECT_EQ(call("delete_model_server", fmt::format(R"({{"serverId":"{}"}})", kServer)), "ok null");
  EXPECT_EQ(call("list_model_servers", "{}"), "ok []");
}

TEST_F(PluginCommands, DismissTheEmbedderSuggestion) {
  const auto project = add_project("proj", std::string(kP));
  const auto prompt =
      infrastructure::store::embedder::FsEmbedderPromptStore::prompt_path(project.root);
  EXPECT_EQ(
      call("dismiss_embedder_suggestion", R"({"request":{"projectId":"x","choice":"never"}})"),
      err("INVALID", "invalid project id: x"));
  EXPECT_EQ(
      call("dismiss_embedder_suggestion",
           R"({"request":{"projectId":"99999999-9999-4999-8999-999999999999","choice":"never"}})")
          .substr(0, 4),
      "err ");
  EXPECT_TRUE(call("dismiss_embedder_suggestion",
                   fmt::format(R"({{"request":{{"projectId":"{}","choice":"sometime"}}}})", kP))
                  .starts_with("err \"invalid args `request`"));
  EXPECT_FALSE(exists(prompt));

  EXPECT_EQ(call("dismiss_embedder_suggestion",
                 fmt::format(R"({{"request":{{"projectId":"{}","choice":"never"}}}})", kP)),
            "ok null");
  EXPECT_EQ(core->memory->embedder_prompt_store->read(project.root),
            domain::EmbedderPromptDismissal::Never);
  EXPECT_EQ(call("dismiss_embedder_suggestion",
                 fmt::format(R"({{"request":{{"projectId":"{}","choice":"later"}}}})", kP)),
            "ok null");
  EXPECT_EQ(core->memory->embedder_prompt_store->read(project.root),
            domain::EmbedderPromptDismissal::Later);
  EXPECT_TRUE(take_events().empty());
}

}  // namespace
}  // namespace kavo::desktop::commands::testing::plugins_test
