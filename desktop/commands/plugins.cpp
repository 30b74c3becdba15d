// The plugin manager's commands (review, install, list, enable or
// disable, uninstall, the runtime catalogue), the deletion of a model
// server and the answer to the embedder suggestion. Each body runs a use
// case the core holds and answers its record.
#include "backend/core/modules/plugins.hpp"

#include "application/embedder/profiles.hpp"
#include "application/model_server/servers.hpp"
#include "application/plugin/usecases.hpp"
#include "backend/core/modules/memory.hpp"
#include "backend/core/modules/model_servers.hpp"
#include "backend/dto/admin.hpp"
#include "backend/dto/workspace_requests.hpp"
#include "desktop/commands/bodies.hpp"
#include "desktop/commands/common.hpp"

namespace kavo::desktop::commands {

namespace {

namespace app = application;
using Plugins = backend::core::PluginsModule;

dto::PluginContributionSummaryDto summary_dto(const app::PluginContributionSummary& s) {
  return {s.top_level_menus, s.menu_items, s.layouts, s.mcp_servers};
}

dto::PluginAdminDto admin_dto(app::PluginAdmin a) {
  return {std::move(a.id),
          std::move(a.display_name),
          std::move(a.publisher),
          std::move(a.version),
          std::move(a.description),
          std::move(a.icon_url),
          std::move(a.source_kind),
          std::move(a.source_label),
          a.lifecycle_state,
          a.enabled,
          a.pending_enable_state,
          a.pending_uninstall,
          a.restart_required,
          dto::PluginTrustLevel::Full,
          summary_dto(a.contribution_summary),
          std::move(a.error)};
}

dto::PluginReviewDto review_dto(app::PluginReview r) {
  domain::PluginManifest& m = r.manifest;
  return {m.id.text(),
          std::move(m.display_name),
          std::move(m.publisher),
          m.version.text(),
          std::move(m.description),
          std::string(app::source_kind(r.source)),
          app::source_label(r.source),
          r.content_hash.text(),
          dto::PluginTrustLevel::Full,
          summary_dto(r.contribution_summary),
          std::move(m.contributes)};
}

dto::PluginRemovalOutcome outcome_dto(app::RemovalOutcome o) {
  switch (o) {
    case app::RemovalOutcome::Removed: return dto::PluginRemovalOutcome::Removed;
    case app::RemovalOutcome::Tombstoned: return dto::PluginRemovalOutcome::Tombstoned;
    case app::RemovalOutcome::NotFound: return dto::PluginRemovalOutcome::NotFound;
  }
  return dto::PluginRemovalOutcome::NotFound;
}

dto::PluginRuntimeContributionCatalogDto catalog_dto(app::PluginRuntimeCatalog c) {
  dto::PluginRuntimeContributionCatalogDto out;
  out.plugins.reserve(c.plugins.size());
  for (app::PluginRuntimePlugin& p : c.plugins)
    out.plugins.push_back({std::move(p.id), std::move(p.display_name), std::move(p.publisher),
                           std::move(p.version), std::move(p.bundle_url), std::move(p.icon_url),
                           std::move(p.content_hash), std::move(p.contributes)});
  return out;
}

BodyResult install(Plugins& plugins, app::PluginSourceKind kind, const std::string& path) {
  app::PluginInstallResult r = KAVO_TRY(plugins.install_plugin->execute(kind, path));
  return answer(dto::PluginInstallResultDto{admin_dto(std::move(r.plugin)),
                                            review_dto(std::move(r.review)), r.restart_required});
}

void register_plugin_manager_bodies(ipc::Router& router, std::shared_ptr<Plugins> plugins) {
  router.set_body("plugin_review_package", [plugins](Call& call) -> BodyResult {
    const auto input = KAVO_TRY(record_arg<dto::ReviewPluginPackageDto>(call, 0));
    const auto kind = app::parse_plugin_source_kind(input.source_kind);
    if (!kind)
      return std::unexpected(
          dto::ErrorDto::invalid("invalid plugin source kind: " + input.source_kind));
    return answer(review_dto(KAVO_TRY(plugins->review_plugin_package->execute(*kind, input.path))));
  });
  router.set_body("plugin_install_from_directory", [plugins](Call& call) -> BodyResult {
    return install(*plugins, app::PluginSourceKind::Directory, text_arg(call, 0));
  });
  router.set_body("plugin_install_from_archive", [plugins](Call& call) -> BodyResult {
    return install(*plugins, app::PluginSourceKind::Archive, text_arg(call, 0));
  });
  router.set_body("plugin_list_plugins", [plugins](Call&) -> BodyResult {
    std::vector<app::PluginAdmin> listed = KAVO_TRY(plugins->list_plugins->execute());
    dto::PluginAdminListDto out;
    out.reserve(listed.size());
    for (app::PluginAdmin& a : listed) out.push_back(admin_dto(std::move(a)));
    return answer(out);
  });
  router.set_body("plugin_set_enabled", [plugins](Call& call) -> BodyResult {
    const bool enabled = std::get<bool>(call.args[1]);
    return answer(
        admin_dto(KAVO_TRY(plugins->set_plugin_enabled->execute(text_arg(call, 0), enabled))));
  });
  router.set_body("plugin_uninstall", [plugins](Call& call) -> BodyResult {
    app::PluginUninstallResult r = KAVO_TRY(plugins->uninstall_plugin->execute(text_arg(call, 0)));
    return answer(dto::PluginUninstallResultDto{
        std::move(r.plugin_id), outcome_dto(r.removal_outcome), r.restart_required});
  });
  router.set_body("plugin_list_runtime_contributions", [plugins](Call&) -> BodyResult {
    return answer(catalog_dto(KAVO_TRY(plugins->list_plugin_runtime_contributions->execute())));
  });
}

}  // namespace

void register_plugin_bodies(ipc::Router& router, const Workspace& ws) {
  register_plugin_manager_bodies(router, ws.plugins);

  router.set_body("delete_model_server", [servers = ws.model_servers](Call& call) -> BodyResult {
    const domain::LocalModelServerId id = KAVO_TRY(dto::parse_model_server_id(text_arg(call, 0)));
    KAVO_TRY(servers->delete_model_server->execute(id));
    return answer_null();
  });

  router.set_body("dismiss_embedder_suggestion", [memory = ws.memory](Call& call) -> BodyResult {
    const auto request = KAVO_TRY(record_arg<dto::DismissEmbedderSuggestionRequestDto>(call, 0));
    const domain::Project project =
        KAVO_TRY(resolve_project(workspace_of(call), request.project_id));
    const auto choice = request.choice == dto::DismissChoiceDto::Never
                            ? domain::EmbedderPromptDismissal::Never
                            : domain::EmbedderPromptDismissal::Later;
    KAVO_TRY(memory->dismiss_embedder_suggestion->execute(project.root, choice));
    return answer_null();
  });
}

}  // namespace kavo::desktop::commands
