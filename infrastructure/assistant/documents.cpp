#include "infrastructure/assistant/documents.hpp"

#include <charconv>
#include <cstdlib>
#include <vector>

#include "base/utf8.hpp"
#include "domain/permission/opencode.hpp"
#include "domain/validation.hpp"
#include "infrastructure/permission/escape.hpp"

namespace kavo::infrastructure::assistant {

namespace {

using domain::validation::trim_white_space;

std::string_view trim_end(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar d = decode_utf8(text, i);
    i += d.length;
    if (!domain::validation::is_white_space(d.value)) end = i;
  }
  return text.substr(0, end);
}

// Lines end at "\n", a "\r" before it dropped; a last line without "\n"
// counts, an empty text has none.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

json::Value mcp_entry(std::string_view project_root, const std::optional<McpRuntime>& runtime) {
  const domain::McpServerWiring wiring = mcp_server_wiring(domain::McpTransport::Stdio, runtime);
  json::Array command{json::Value(wiring.command)};
  for (const std::string& a : wiring.args) command.emplace_back(a);
  return json::Object{{"type", "local"},
                      {"command", std::move(command)},
                      {"cwd", project_root},
                      {"enabled", true},
                      {"timeout", resolve_opencode_mcp_timeout_ms()}};
}

void add_permission(json::Object& doc,
                    const std::optional<domain::EffectivePermissions>& permissions) {
  if (auto block = domain::opencode_permission_block(permissions))
    doc.emplace_back("permission", std::move(*block));
}

json::Value sorted(json::Object doc) {
  json::Value v(std::move(doc));
  v.sort_keys();
  return v;
}

}  // namespace

std::uint64_t resolve_opencode_mcp_timeout_ms() {
  const char* raw = std::getenv("KAVO_OPENCODE_MCP_TIMEOUT_MS");
  if (raw == nullptr) return kDefaultOpenCodeMcpTimeoutMs;
  std::string_view text = trim_white_space(raw);
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0)
    return kDefaultOpenCodeMcpTimeoutMs;
  return value;
}

domain::McpServerWiring mcp_server_wiring(domain::McpTransport transport,
                                          const std::optional<McpRuntime>& runtime) {
  if (!runtime) return {"kavo", {"mcp-server"}, transport};
  return {runtime->executable,
          {"mcp-server", "--endpoint", runtime->endpoint, "--project", runtime->project_id,
           "--requester", runtime->requester},
          transport};
}

std::string codex_config_toml(const std::optional<std::string>& existing,
                              std::string_view mcp_table, std::string_view working_dir,
                              std::string_view project_root) {
  const std::vector<std::string_view> table = split_lines(trim_end(mcp_table));
  std::vector<std::string_view> kept;
  bool found = false;
  bool skipping = false;
  const std::string_view old_text = existing ? std::string_view(*existing) : std::string_view();
  for (std::string_view line : split_lines(old_text)) {
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed == kMcpTableHeader) {
      if (!found) kept.insert(kept.end(), table.begin(), table.end());
      found = true;
      skipping = true;
      continue;
    }
    if (skipping) {
      if (!(trimmed.starts_with('[') && trimmed.ends_with(']'))) continue;
      skipping = false;
    }
    kept.push_back(line);
  }
  if (!found) {
    if (!kept.empty() && !kept.back().empty()) kept.emplace_back();
    kept.insert(kept.end(), table.begin(), table.end());
  }
  std::string text;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) text += '\n';
    text += kept[i];
  }
  text = ensure_codex_project_trust(text, working_dir);
  text = ensure_codex_project_trust(text, project_root);
  if (!text.ends_with('\n')) text += '\n';
  return text;
}

std::string ensure_codex_project_trust(std::string_view text, std::string_view folder) {
  if (folder.empty()) return std::string(text);
  const std::string header = "[projects." + toml_quoted(folder) + "]";
  for (std::string_view line : split_lines(text))
    if (trim_white_space(line) == header) return std::string(text);
  std::string out(trim_end(text));
  if (!out.empty()) out += "\n\n";
  out += header;
  out += "\ntrust_level = \"trusted\"\n";
  return out;
}

json::Value opencode_config_json(const domain::OpenCodeConfig& config,
                                 std::string_view project_root,
                                 const std::optional<McpRuntime>& runtime,
                                 const std::optional<domain::EffectivePermissions>& permissions) {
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
                   {"mcp", json::Object{{"kavo", mcp_entry(project_root, runtime)}}},
                   {"disabled_providers", json::Array{"anthropic", "openai", "gemini", "ollama"}}};
  add_permission(doc, permissions);
  return sorted(std::move(doc));
}

json::Value opencode_provider_config_json(
    const domain::OpenCodeProviderConfig& config, std::string_view api_key,
    std::string_view project_root, const std::optional<McpRuntime>& runtime,
    const std::optional<domain::EffectivePermissions>& permissions) {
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
                   {"mcp", json::Object{{"kavo", mcp_entry(project_root, runtime)}}}};
  add_permission(doc, permissions);
  return sorted(std::move(doc));
}

}  // namespace kavo::infrastructure::assistant
