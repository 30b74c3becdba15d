#include "backend/commands/plugins.hpp"

#include "application/plugin/usecases.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/plugins.hpp"

namespace kavo::backend::commands {

namespace {

namespace app = application;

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

dto::DtoResult<dto::PluginInstallResultDto> install(const BackendCore& core,
                                                    app::PluginSourceKind kind,
                                                    const std::string& path) {
  app::PluginInstallResult r = KAVO_TRY(core.plugins->install_plugin->execute(kind, path));
  return dto::PluginInstallResultDto{admin_dto(std::move(r.plugin)),
                                     review_dto(std::move(r.review)), r.restart_required,
                                     std::move(r.warnings)};
}

}  // namespace

constinit const Command<dto::ReviewPluginPackageDto, dto::PluginReviewDto> kPluginReviewPackage{
    "plugin_review_package", Doors::WindowOnly,
    [](const BackendCore& core, dto::ReviewPluginPackageDto r) -> dto::DtoResult<dto::PluginReviewDto> {
      const auto kind = app::parse_plugin_source_kind(r.source_kind);
      if (!kind)
        return std::unexpected(dto::ErrorDto::invalid("invalid plugin source kind: " + r.source_kind));
      return review_dto(KAVO_TRY(core.plugins->review_plugin_package->execute(*kind, r.path)));
    }};

constinit const Command<PluginPathRequest, dto::PluginInstallResultDto> kPluginInstallFromDirectory{
    "plugin_install_from_directory", Doors::WindowOnly,
    [](const BackendCore& core, PluginPathRequest r) {
      return install(core, app::PluginSourceKind::Directory, r.path);
    }};

constinit const Command<PluginPathRequest, dto::PluginInstallResultDto> kPluginInstallFromArchive{
    "plugin_install_from_archive", Doors::WindowOnly,
    [](const BackendCore& core, PluginPathRequest r) {
      return install(core, app::PluginSourceKind::Archive, r.path);
    }};

constinit const Command<NoRequest, dto::PluginAdminListDto> kPluginListPlugins{
    "plugin_list_plugins", Doors::WindowOnly,
    [](const BackendCore& core, NoRequest) -> dto::DtoResult<dto::PluginAdminListDto> {
      std::vector<app::PluginAdmin> listed = KAVO_TRY(core.plugins->list_plugins->execute());
      dto::PluginAdminListDto out;
      out.reserve(listed.size());
      for (app::PluginAdmin& a : listed) out.push_back(admin_dto(std::move(a)));
      return out;
    }};

constinit const Command<PluginEnabledRequest, dto::PluginAdminDto> kPluginSetEnabled{
    "plugin_set_enabled", Doors::WindowOnly,
    [](const BackendCore& core, PluginEnabledRequest r) -> dto::DtoResult<dto::PluginAdminDto> {
      return admin_dto(KAVO_TRY(core.plugins->set_plugin_enabled->execute(r.plugin_id, r.enabled)));
    }};

constinit const Command<PluginRequest, dto::PluginUninstallResultDto> kPluginUninstall{
    "plugin_uninstall", Doors::WindowOnly,
    [](const BackendCore& core, PluginRequest r) -> dto::DtoResult<dto::PluginUninstallResultDto> {
      app::PluginUninstallResult u = KAVO_TRY(core.plugins->uninstall_plugin->execute(r.plugin_id));
      return dto::PluginUninstallResultDto{std::move(u.plugin_id), outcome_dto(u.removal_outcome),
                                           u.restart_required};
    }};

constinit const Command<NoRequest, dto::PluginRuntimeContributionCatalogDto>
    kPluginListRuntimeContributions{
        "plugin_list_runtime_contributions", Doors::WindowOnly,
        [](const BackendCore& core, NoRequest) -> dto::DtoResult<dto::PluginRuntimeContributionCatalogDto> {
          return catalog_dto(KAVO_TRY(core.plugins->list_plugin_runtime_contributions->execute()));
        }};

}  // namespace kavo::backend::commands
