#include "application/agent/lifecycle/opencode_config.hpp"

#include <cstdlib>

#include "application/agent/lifecycle/provider_env.hpp"
#include "application/agent/lifecycle/run_dir.hpp"
#include "base/lossy_utf8.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/profile/opencode_documents.hpp"
#include "json/json.hpp"

namespace kavo::application {

std::uint64_t resolve_opencode_mcp_timeout_ms() {
  const char* raw = std::getenv("KAVO_OPENCODE_MCP_TIMEOUT_MS");
  if (raw == nullptr || !valid_utf8(raw)) return domain::parse_opencode_mcp_timeout_ms({});
  return domain::parse_opencode_mcp_timeout_ms(std::string_view(raw));
}

AppResult<void> apply_opencode_config(const domain::AgentProfile& profile, std::string_view target,
                                      const McpConfigInputs& in, domain::SpawnSpec& spec) {
  if (profile.structured_adapter != domain::StructuredAdapter::OpenCode) return {};
  std::optional<json::Value> doc;
  if (profile.opencode) {
    doc = domain::opencode_config_json(*profile.opencode, in.project_root, in.runtime,
                                       in.permissions, resolve_opencode_mcp_timeout_ms());
  } else if (const auto& provider = profile.opencode_provider) {
    if (in.secrets == nullptr)
      return std::unexpected(AppError::Invalid{
          "OpenCode cloud provider profile requires a SecretStore, none injected"});
    const std::string key = KAVO_TRY(
        read_provider_key(in.secrets, "OpenCode", provider->provider_id, provider->api_key_ref));
    doc = domain::opencode_provider_config_json(*provider, key, in.project_root, in.runtime,
                                                in.permissions, resolve_opencode_mcp_timeout_ms());
  } else {
    return {};
  }
  const std::string text = json::write_compact(*doc);

  const std::string config = join(in.run_dir, target);
  const std::string home = join(in.run_dir, ".opencode");
  const std::string config_home = home + "/config";
  const std::string data_home = home + "/data";
  const std::string cache_home = home + "/cache";
  for (const std::string* folder : {&home, &config_home, &data_home, &cache_home})
    (void)in.fs.create_dir_all(*folder);
  if (const auto parent = parent_rel(target)) {
    std::string folder(in.run_dir);
    folder += '/';
    folder += *parent;
    (void)in.fs.create_dir_all(folder);
  }
  (void)in.fs.write_private(config, text);

  spec.env.emplace_back("OPENCODE_CONFIG", config);
  spec.env.emplace_back("HOME", home);
  spec.env.emplace_back("XDG_CONFIG_HOME", config_home);
  spec.env.emplace_back("XDG_DATA_HOME", data_home);
  spec.env.emplace_back("XDG_CACHE_HOME", cache_home);
  spec.env.emplace_back("OPENCODE_DISABLE_AUTOUPDATE", "1");
  return {};
}

}  // namespace kavo::application
