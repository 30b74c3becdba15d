#include "domain/validation.hpp"

#include <string>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace kavo::domain::validation {

namespace {

// The scalar value at `i`, moving `i` past it.
char32_t next_char(std::string_view s, std::size_t& i) {
  const DecodedChar c = decode_utf8(s, i);
  i += c.length;
  return c.value;
}

}  // namespace

bool is_absolute_slash_unc_or_drive(std::string_view path) {
  if (path.empty()) return false;
  if (path[0] == '/') return true;
  if (path.size() == 1) return false;
  if (path[0] == '\\' && path[1] == '\\') return true;
  if (path.size() < 3) return false;
  return is_ascii_letter(path[0]) && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

bool is_absolute_any_separator_or_drive(std::string_view path) {
  if (path.empty()) return false;
  if (path[0] == '/' || path[0] == '\\') return true;
  return path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' &&
         (path[2] == '/' || path[2] == '\\');
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start_white_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const DecodedChar d = decode_utf8(text, i);
    if (!is_white_space(d.value)) break;
    i += d.length;
  }
  return text.substr(i);
}

std::string_view trim_end_white_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // The last character starts at the last byte that is no continuation
    // byte; a longer tail is malformed and ends the trim like any other
    // non-white character.
    std::size_t start = end - 1;
    for (int k = 0; k < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80;
         ++k)
      --start;
    const DecodedChar d = decode_utf8(text, start);
    if (start + d.length != end || !is_white_space(d.value)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_end_white_space(trim_start_white_space(text));
}

bool contains_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (is_white_space(next_char(text, i))) return true;
  return false;
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) next_char(text, i);
  return n;
}

std::expected<void, DomainError> non_empty(std::string_view value, FieldPath field) {
  if (trim_white_space(value).empty()) return std::unexpected(DomainError::EmptyField{field});
  return {};
}

std::expected<void, DomainError> relative_safe(std::string_view path) {
  const auto refuse = [&] {
    return std::unexpected(DomainError::PathNotRelativeSafe{std::string(path)});
  };
  if (path.empty()) return refuse();
  if (path[0] == '/' || path[0] == '\\') return refuse();
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return refuse();
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (path.substr(start, i - start) == "..") return refuse();
      start = i + 1;
    }
  }
  return {};
}

std::expected<void, DomainError> valid_env_var(std::string_view name) {
  bool ok = !name.empty() && (is_ascii_letter(name[0]) || name[0] == '_');
  for (std::size_t i = 1; ok && i < name.size(); ++i)
    ok = is_ascii_letter(name[i]) || is_ascii_digit(name[i]) || name[i] == '_';
  if (!ok) return std::unexpected(DomainError::InvalidEnvVar{std::string(name)});
  return {};
}

}  // namespace kavo::domain::validation
