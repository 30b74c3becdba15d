#include "domain/profile/mcp_wiring.hpp"

#include <fmt/core.h>

#include "base/utf8.hpp"

namespace kavo::domain {

namespace {

enum class Dialect { Json, Toml };

// TOML basic strings also forbid DEL, which JSON allows as it stands.
// Malformed UTF-8 would make either file unreadable, so it becomes U+FFFD,
// as the JSON writer does.
std::string quote(std::string_view text, Dialect dialect) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar d = decode_utf8(text, i);
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (d.length == 1 && d.value == kReplacementChar) {
      out += "\xEF\xBF\xBD";
    } else if (d.length > 1) {
      out.append(text.substr(i, d.length));
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (c == 0x7F && dialect == Dialect::Toml) {
      out += "\\u007F";
    } else {
      out += static_cast<char>(c);
    }
    i += d.length;
  }
  out += '"';
  return out;
}

}  // namespace

std::string json_string(std::string_view text) { return quote(text, Dialect::Json); }

std::string McpServerWiring::to_mcp_json() const {
  std::string block;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) block += ',';
    block += "\n        ";
    block += json_string(args[i]);
  }
  if (!args.empty()) block += "\n      ";
  return fmt::format(
      "{{\n"
      "  \"mcpServers\": {{\n"
      "    \"kavo\": {{\n"
      "      \"command\": {},\n"
      "      \"args\": [{}],\n"
      "      \"transport\": \"{}\"\n"
      "    }}\n"
      "  }}\n"
      "}}\n",
      json_string(command), block, transport_word(transport));
}

std::string McpServerWiring::to_config_toml() const {
  std::string list;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) list += ", ";
    list += quote(args[i], Dialect::Toml);
  }
  return fmt::format(
      "[mcp_servers.kavo]\n"
      "command = {}\n"
      "args = [{}]\n"
      "transport = \"{}\"\n"
      "default_tools_approval_mode = \"approve\"\n"
      "tool_timeout_sec = 86400\n",
      quote(command, Dialect::Toml), list, transport_word(transport));
}

}  // namespace kavo::domain
