#include "infrastructure/permission/codex.hpp"

#include <fmt/core.h>

#include "infrastructure/permission/escape.hpp"

namespace kavo::infrastructure {

namespace permission {

std::vector<std::pair<std::string, std::string>> codex_network_env(bool network_allowed) {
  return {{"CODEX_SANDBOX_NETWORK_DISABLED", network_allowed ? "0" : "1"}};
}

std::vector<std::string> codex_managed_keys(const domain::ProjectionContext& context) {
  // Kavo's even when the permissions restrict nothing: one written for an
  // earlier launch would hold the agent to a posture it no longer has.
  std::vector<std::string> keys = {"sandbox_mode", "approval_policy", "default_permissions"};
  if (context.model) keys.emplace_back("model");
  if (context.provider_id) keys.emplace_back("model_provider");
  return keys;
}

std::vector<std::string> codex_managed_tables(const domain::ProjectionContext& context) {
  std::vector<std::string> tables = {"sandbox_workspace_write",
                                     std::string(kCodexNetworkOnlyProfileFilesystem),
                                     std::string(kCodexNetworkOnlyProfileNetwork)};
  if (context.provider_id && context.base_url)
    tables.push_back(codex_model_provider_table(*context.provider_id));
  return tables;
}

void append_codex_model_config(std::string& out, const domain::ProjectionContext& context) {
  if (context.model) out += fmt::format("model = {}\n", toml_quoted(*context.model));
  if (context.provider_id)
    out += fmt::format("model_provider = {}\n", toml_quoted(*context.provider_id));
}

std::string codex_model_provider_table(std::string_view provider_id) {
  return "model_providers." + toml_quoted(provider_id);
}

}  // namespace permission

namespace {

void append_provider_table(std::string& out, const domain::ProjectionContext& context) {
  if (!context.provider_id || !context.base_url) return;
  out += fmt::format("\n[{}]\nname = {}\nbase_url = {}\nenv_key = {}\nwire_api = \"responses\"\n",
                     permission::codex_model_provider_table(*context.provider_id),
                     toml_quoted(*context.provider_id), toml_quoted(*context.base_url),
                     toml_quoted(context.key_env.value_or("OPENAI_API_KEY")));
}

}  // namespace

domain::PermissionProjection CodexPermissionProjector::project(
    const std::optional<domain::EffectivePermissions>& permissions, bool network_allowed,
    const domain::ProjectionContext& context) {
  const std::string network_line =
      fmt::format("network_access = {}\n", network_allowed ? "true" : "false");
  domain::PermissionProjection out;
  std::string content;
  if (permissions) {
    std::string_view mode = "workspace-write";
    std::string_view policy = "on-request";
    bool add_root = true;
    switch (permissions->fallback) {
      case domain::Posture::Ask: break;
      case domain::Posture::Allow: policy = "never"; break;
      case domain::Posture::Deny:
        mode = "read-only";
        add_root = false;
        break;
    }
    // Kavo's confinement already holds the agent to its permissions; of
    // Codex's own sandbox only the network switch is kept, in a profile
    // that builds no mounts (a `--sandbox` would override the profile).
    const bool network_only = context.confined && !network_allowed;
    if (context.confined) {
      mode = "danger-full-access";
      add_root = false;
    }
    if (network_only) {
      content = fmt::format("approval_policy = {}\ndefault_permissions = {}\n",
                            toml_quoted(policy), toml_quoted(kCodexNetworkOnlyProfile));
      out.args = {"--ask-for-approval", std::string(policy)};
    } else {
      content = fmt::format("sandbox_mode = {}\napproval_policy = {}\n", toml_quoted(mode),
                            toml_quoted(policy));
      out.args = {"--sandbox", std::string(mode), "--ask-for-approval", std::string(policy)};
    }
    permission::append_codex_model_config(content, context);
    content += "\n[sandbox_workspace_write]\n" + network_line;
    if (network_only)
      content += fmt::format("\n[{}]\n\":root\" = \"write\"\n\n[{}]\nenabled = false\n",
                             kCodexNetworkOnlyProfileFilesystem, kCodexNetworkOnlyProfileNetwork);
    if (add_root && !context.project_root.empty()) {
      out.args.emplace_back("--add-dir");
      out.args.push_back(context.project_root);
    }
  } else {
    permission::append_codex_model_config(content, context);
    content += "[sandbox_workspace_write]\n" + network_line;
  }
  append_provider_table(content, context);
  out.files.emplace_back(domain::ProjectedFile::ManagedMerge{
      std::string(kCodexConfigPath), permission::codex_managed_tables(context),
      permission::codex_managed_keys(context), std::move(content)});
  out.env = permission::codex_network_env(network_allowed);
  return out;
}

}  // namespace kavo::infrastructure
