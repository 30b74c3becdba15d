#include "infrastructure/assistant/documents.hpp"

#include <cstdlib>
#include <vector>

#include "base/lossy_utf8.hpp"
#include "domain/validation.hpp"
#include "infrastructure/permission/escape.hpp"

namespace kavo::infrastructure::assistant {

namespace {

using domain::validation::trim_end_white_space;
using domain::validation::trim_white_space;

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

}  // namespace

std::uint64_t resolve_opencode_mcp_timeout_ms() {
  const char* raw = std::getenv("KAVO_OPENCODE_MCP_TIMEOUT_MS");
  if (raw == nullptr || !valid_utf8(raw)) return domain::parse_opencode_mcp_timeout_ms({});
  return domain::parse_opencode_mcp_timeout_ms(std::string_view(raw));
}

std::string codex_config_toml(const std::optional<std::string>& existing,
                              std::string_view mcp_table, std::string_view working_dir,
                              std::string_view project_root) {
  const std::vector<std::string_view> table = split_lines(trim_end_white_space(mcp_table));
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
  std::string out(trim_end_white_space(text));
  if (!out.empty()) out += "\n\n";
  out += header;
  out += "\ntrust_level = \"trusted\"\n";
  return out;
}

}  // namespace kavo::infrastructure::assistant
