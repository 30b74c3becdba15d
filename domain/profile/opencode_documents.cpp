#include "domain/profile/opencode_documents.hpp"

#include <charconv>

#include "domain/permission/opencode.hpp"
#include "domain/validation.hpp"

namespace kavo::domain {

namespace {

json::Value mcp_entry(std::string_view cwd, const std::optional<McpRuntime>& runtime,
                      std::uint64_t timeout_ms) {
  const McpServerWiring wiring = mcp_server_wiring(McpTransport::Stdio, runtime);
  json::Array command{json::Value(wiring.command)};
  for (const std::string& a : wiring.args) command.emplace_back(a);
  return json::Object{{"type", "local"},
                      {"command", std::move(command)},
                      {"cwd", cwd},
                      {"enabled", true},
                      {"timeout", timeout_ms}};
}

void add_permission(json::Object& doc, const std::optional<EffectivePermissions>& permissions) {
  if (auto block = opencode_permission_block(permissions))
    doc.emplace_back("permission", std::move(*block));
}

json::Value sorted(json::Object doc) {
  json::Value v(std::move(doc));
  v.sort_keys();
  return v;
}

}  // namespace

std::uint64_t parse_opencode_mcp_timeout_ms(std::optional<std::string_view> value) {
  if (!value) return kDefaultOpenCodeMcpTimeoutMs;
  std::string_view text = validation::trim_white_space(*value);
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || ms == 0)
    return kDefaultOpenCodeMcpTimeoutMs;
  return ms;
}

json::Value opencode_config_json(const OpenCodeConfig& config, std::string_view cwd,
                                 const std::optional<McpRuntime>& runtime,
                                 const std::optional<EffectivePermissions>& permissions,
                                 std::uint64_t mcp_timeout_ms) {
  const std::string model = "llamacpp/" + config.model;
  json::Object options{{"baseURL", config.base_url}};
  if (config.api_key) options.emplace_back("apiKey", *config.api_key);
  json::Object model_entry{{"name", model},
                           {"tool_call", true},
                           {"reasoning", config.reasoning.value_or(true)},
                           {"attachment", config.attachment.value_or(false)}};
  json::Object provider{{"npm", "@ai-sdk/openai-compatible"},
                        {"name", "llama.cpp"},
                        {"options", std::move(options)},
                        {"models", json::Object{{config.model, std::move(model_entry)}}}};
  json::Object doc{{"$schema", kOpenCodeSchema},
                   {"model", model},
                   {"provider", json::Object{{"llamacpp", std::move(provider)}}},
                   {"mcp", json::Object{{"kavo", mcp_entry(cwd, runtime, mcp_timeout_ms)}}},
                   {"disabled_providers", json::Array{"anthropic", "openai", "gemini", "ollama"}}};
  add_permission(doc, permissions);
  return sorted(std::move(doc));
}

json::Value opencode_provider_config_json(const OpenCodeProviderConfig& config,
                                          std::string_view api_key, std::string_view cwd,
                                          const std::optional<McpRuntime>& runtime,
                                          const std::optional<EffectivePermissions>& permissions,
                                          std::uint64_t mcp_timeout_ms) {
  json::Object options{{"apiKey", api_key}};
  json::Object provider;
  if (config.custom) {
    options.emplace_back("baseURL", config.custom->base_url);
    provider.emplace_back("npm", config.custom->npm);
    provider.emplace_back(
        "models",
        json::Object{{config.model,
                      json::Object{{"name", config.custom->display_name.value_or(config.model)}}}});
  }
  provider.emplace_back("options", std::move(options));
  json::Object doc{{"$schema", kOpenCodeSchema},
                   {"model", config.provider_id + "/" + config.model},
                   {"provider", json::Object{{config.provider_id, std::move(provider)}}},
                   {"mcp", json::Object{{"kavo", mcp_entry(cwd, runtime, mcp_timeout_ms)}}}};
  add_permission(doc, permissions);
  return sorted(std::move(doc));
}

}  // namespace kavo::domain
