// The two OpenCode configuration documents that an OpenCode agent reads: the
// local one for an OpenAI-compatible server (llama.cpp) and the cloud one
// for a provider of OpenCode's catalogue or a custom one. Both carry the
// application's MCP server under "mcp" and, with permissions, the
// "permission" block. Objects keep their keys in byte order at every level
// ("$schema" first), so the compact text is stable.
//
//   auto doc = opencode_config_json(config, "/p", std::nullopt, std::nullopt,
//                                   parse_opencode_mcp_timeout_ms(getenv_value));
//   json::write_compact(doc);
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "domain/permission/permission.hpp"
#include "domain/profile/mcp_wiring.hpp"
#include "domain/profile/provider.hpp"
#include "domain/profile/settings.hpp"
#include "json/value.hpp"

namespace kavo::domain {

inline constexpr std::string_view kOpenCodeSchema = "https://opencode.ai/config.json";
inline constexpr std::uint64_t kDefaultOpenCodeMcpTimeoutMs = 14'400'000;

// The value of KAVO_OPENCODE_MCP_TIMEOUT_MS (none: unset or not Unicode),
// trimmed, as an unsigned decimal with an optional "+"; 4 hours when
// absent, unreadable or 0.
std::uint64_t parse_opencode_mcp_timeout_ms(std::optional<std::string_view> value);

json::Value opencode_config_json(const OpenCodeConfig& config, std::string_view cwd,
                                 const std::optional<McpRuntime>& runtime,
                                 const std::optional<EffectivePermissions>& permissions,
                                 std::uint64_t mcp_timeout_ms);

json::Value opencode_provider_config_json(const OpenCodeProviderConfig& config,
                                          std::string_view api_key, std::string_view cwd,
                                          const std::optional<McpRuntime>& runtime,
                                          const std::optional<EffectivePermissions>& permissions,
                                          std::uint64_t mcp_timeout_ms);

}  // namespace kavo::domain
