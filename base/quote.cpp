#include "base/quote.hpp"

#include "base/utf8.hpp"

namespace kavo {

namespace {

std::string escape(std::string_view text, bool toml) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar d = decode_utf8(text, i);
    const auto c = static_cast<unsigned char>(text[i]);
    if (d.length == 1 && d.value == kReplacementChar) {
      out += "\xEF\xBF\xBD";
    } else if (d.length > 1) {
      out.append(text.substr(i, d.length));
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || (toml && c == 0x7F)) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
    i += d.length;
  }
  return out;
}

}  // namespace

std::string json_escape(std::string_view text) { return escape(text, false); }
std::string toml_escape(std::string_view text) { return escape(text, true); }

std::string json_quoted(std::string_view text) { return '"' + json_escape(text) + '"'; }
std::string toml_quoted(std::string_view text) { return '"' + toml_escape(text) + '"'; }

}  // namespace kavo
