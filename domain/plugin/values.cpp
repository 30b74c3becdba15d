#include "domain/plugin/values.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "base/ascii.hpp"
#include "base/error_enum_format.hpp"
#include "base/overloaded.hpp"
#include "json/codec.hpp"
#include "json/writer.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(PluginError)

namespace {

std::string quoted(std::string_view s) {
  std::string out;
  json::append_quoted(out, s);
  return out;
}

bool all_of(std::string_view s, auto pred) { return std::all_of(s.begin(), s.end(), pred); }

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || is_ascii_digit(c); }

bool is_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One dot-separated number of a version core.
bool is_version_number(std::string_view part) {
  return !part.empty() && all_of(part, is_ascii_digit) && (part == "0" || part[0] != '0');
}

}  // namespace

std::string debug_string(const PluginError& e) {
  using E = PluginError;
  return std::visit(Overloaded{
                        [](const E::InvalidField& v) {
                          return fmt::format("InvalidField {{ field: {}, reason: {} }}",
                                             quoted(v.field.text()), quoted(v.reason));
                        },
                        [](const E::InvalidPath& v) {
                          return fmt::format("InvalidPath {{ field: {}, path: {} }}",
                                             quoted(v.field.text()), quoted(v.path));
                        },
                        [](const E::DuplicateContribution& v) {
                          return fmt::format("DuplicateContribution({})", quoted(v.id));
                        },
                    },
                    e.value);
}

bool is_safe_relative_path(std::string_view text) {
  if (text.empty() || text[0] == '/' || text[0] == '\\') return false;
  if (text.find('\0') != std::string_view::npos) return false;
  if (text.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '/' && text[i] != '\\') continue;
    const std::string_view part = text.substr(start, i - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = i + 1;
  }
  return true;
}

PluginResult<PluginId> PluginId::create(std::string text) {
  const bool ok = text.size() >= 3 && text.size() <= 128 && is_lower_or_digit(text[0]) &&
                  all_of(text, [](char c) { return is_lower_or_digit(c) || c == '.' || c == '-'; });
  if (!ok)
    return std::unexpected(PluginError::InvalidField{"id", "expected [a-z0-9][a-z0-9.-]{2,127}"});
  return PluginId(std::move(text));
}

PluginResult<PluginVersion> PluginVersion::create(std::string_view text) {
  const std::string_view core = text.substr(0, text.find('-'));
  std::size_t parts = 0;
  bool ok = true;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= core.size(); ++i) {
    if (i < core.size() && core[i] != '.') continue;
    ok = ok && is_version_number(core.substr(start, i - start));
    ++parts;
    start = i + 1;
  }
  // The version is a segment of its assets' addresses: a character that
  // ends or escapes a segment there would point them elsewhere.
  const bool fits_an_address = std::none_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f || c == '/' || c == '\\' || c == '?' || c == '#' || c == '%';
  });
  if (!ok || parts != 3 || !fits_an_address)
    return std::unexpected(
        PluginError::InvalidField{"version", "expected semantic version MAJOR.MINOR.PATCH"});
  return PluginVersion(std::string(text));
}

PluginResult<RelativePath> RelativePath::create(std::string text) {
  if (!is_safe_relative_path(text)) return std::unexpected(PluginError::InvalidPath{"path", text});
  std::replace(text.begin(), text.end(), '\\', '/');
  return RelativePath(std::move(text));
}

PluginResult<ContentHash> ContentHash::create(std::string text) {
  if (text.empty() || !all_of(text, is_hex_digit))
    return std::unexpected(
        PluginError::InvalidField{"contentHash", "expected non-empty hexadecimal hash"});
  return ContentHash(std::move(text));
}

PluginResult<PluginCommandId> PluginCommandId::create(std::string text) {
  const bool ok = text.size() >= 3 && all_of(text, [](char c) {
                    return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '.' ||
                           c == ':' || c == '_';
                  });
  if (!ok) return std::unexpected(PluginError::InvalidField{"command", "invalid command id"});
  return PluginCommandId(std::move(text));
}

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<PluginId>) { return json::wrapper(&PluginId::text_); }
KAVO_JSON_DEFINE(PluginId)

constexpr auto json_schema(json::Tag<RelativePath>) { return json::wrapper(&RelativePath::text_); }
KAVO_JSON_DEFINE(RelativePath)

constexpr auto json_schema(json::Tag<ContentHash>) { return json::wrapper(&ContentHash::text_); }
KAVO_JSON_DEFINE(ContentHash)

constexpr auto json_schema(json::Tag<PluginCommandId>) {
  return json::wrapper(&PluginCommandId::text_);
}
KAVO_JSON_DEFINE(PluginCommandId)

}  // namespace kavo::domain
