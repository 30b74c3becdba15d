#include "application/agent/lifecycle/projection.hpp"

#include "application/agent/lifecycle/codex_config.hpp"
#include "application/agent/lifecycle/launch_policy.hpp"
#include "application/agent/lifecycle/provider_env.hpp"
#include "application/agent/lifecycle/run_dir.hpp"
#include "base/ascii.hpp"
#include "base/lossy_utf8.hpp"
#include "domain/permission/projection.hpp"
#include "domain/permission/sandbox.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/secret_store.hpp"
#include "domain/ports/spawn_spec.hpp"

namespace kavo::application {

namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_ascii_lower(a[i]) != to_ascii_lower(b[i])) return false;
  return true;
}

}  // namespace

PermissionProjectorRegistry PermissionProjectorRegistry::with(
    std::shared_ptr<domain::PermissionProjector> projector) && {
  const domain::ProjectorKey key = projector->key();
  projectors_[key] = std::move(projector);
  return std::move(*this);
}

std::shared_ptr<domain::PermissionProjector> PermissionProjectorRegistry::get(
    domain::ProjectorKey key) const {
  const auto it = projectors_.find(key);
  return it == projectors_.end() ? nullptr : it->second;
}

std::optional<domain::ProjectorKey> select_projector_key(const domain::AgentProfile& profile) {
  if (profile.projector) return profile.projector;
  if (const auto* file =
          std::get_if<domain::ContextInjection::ConventionFile>(&profile.context_injection.value)) {
    std::string_view last = file->target;
    if (const std::size_t cut = last.find_last_of("/\\"); cut != std::string_view::npos)
      last.remove_prefix(cut + 1);
    if (ascii_iequals(last, "claude.md")) return domain::ProjectorKey::Claude;
  }
  if (profile.structured_adapter == domain::StructuredAdapter::Codex)
    return domain::ProjectorKey::Codex;
  if (profile.mcp &&
      std::holds_alternative<domain::McpConfigStrategy::TomlConfigHome>(profile.mcp->config.value))
    return domain::ProjectorKey::Codex;
  return std::nullopt;
}

std::optional<std::string> projection_model(const domain::AgentProfile& profile) {
  if (profile.codex_provider) return profile.codex_provider->model;
  if (profile.claude_provider) return profile.claude_provider->model;
  return std::nullopt;
}

domain::ProjectionContext projection_request(const domain::AgentProfile& profile,
                                             std::string_view project_root,
                                             std::string_view run_dir) {
  domain::ProjectionContext request;
  request.project_root = project_root;
  request.run_dir = run_dir;
  request.model = projection_model(profile);
  if (const auto& codex = profile.codex_provider) {
    request.provider_id = codex->provider_id;
    if (codex->custom) request.base_url = codex->custom->base_url;
    request.key_env = "OPENAI_API_KEY";
  }
  return request;
}

namespace {

AppResult<std::string> merged_text(domain::FileSystem& fs, std::string_view run_dir,
                                   const domain::ProjectedFile::ManagedMerge& merge) {
  std::string existing;
  if (auto bytes = read_run_dir_config(fs, run_dir, merge.path)) {
    if (valid_utf8(*bytes)) existing = std::move(*bytes);
  } else if (!std::holds_alternative<domain::FsError::NotFound>(bytes.error().value)) {
    // Merging into an empty text would drop every line of the user's.
    return std::unexpected(to_app_error(bytes.error()));
  }
  return merge_managed_toml(existing, merge.managed_tables, merge.managed_keys, merge.content);
}

}  // namespace

AppResult<void> apply_permission_projection(const PermissionProjectorRegistry* registry,
                                            const domain::AgentProfile& profile,
                                            const ProjectionInputs& in, domain::SpawnSpec& spec) {
  if (registry == nullptr) return {};
  const std::optional<domain::ProjectorKey> key = select_projector_key(profile);
  if (!key) return {};
  const std::shared_ptr<domain::PermissionProjector> projector = registry->get(*key);
  if (!projector) return {};

  domain::ProjectionContext request = projection_request(profile, in.project_root, in.run_dir);
  request.confined =
      confinement_applies(in.permissions, in.project_root, in.confinement_available);
  const domain::PermissionProjection projection =
      projector->project(in.permissions, in.network == domain::NetworkPolicy::Allow, request);

  for (const domain::ProjectedFile& file : projection.files) {
    if (const auto* whole = std::get_if<domain::ProjectedFile::WholeFile>(&file.value)) {
      KAVO_TRY(ensure_run_dir_parent(in.fs, in.run_dir, whole->path));
      KAVO_TRY(in.fs.write(join(in.run_dir, whole->path), whole->content));
    } else if (const auto* merge = std::get_if<domain::ProjectedFile::ManagedMerge>(&file.value)) {
      KAVO_TRY(ensure_run_dir_parent(in.fs, in.run_dir, merge->path));
      const std::string path = join(in.run_dir, merge->path);
      const std::string text = KAVO_TRY(merged_text(in.fs, in.run_dir, *merge));
      KAVO_TRY(in.fs.write(path, text));
    }
  }
  spec.args.insert(spec.args.end(), projection.args.begin(), projection.args.end());
  for (const auto& [name, value] : projection.env) upsert_env(spec.env, name, value);
  return {};
}

}  // namespace kavo::application
