#include "domain/validation.hpp"

#include <string>

namespace kavo::domain::validation {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the scalar value at `i` and moves `i` past it. A malformed
// sequence yields U+FFFD and consumes one byte, so every input terminates
// and nothing malformed is ever taken for white space.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len = 0;
  char32_t c = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return c;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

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

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (!is_white_space(next_char(text, i))) {
      if (begin == text.size()) begin = at;
      end = i;
    }
  }
  if (begin == text.size()) return text.substr(0, 0);
  return text.substr(begin, end - begin);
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
