#include "infrastructure/issues/frontmatter.hpp"

#include <fmt/core.h>

#include <limits>

#include "base/ascii.hpp"
#include "domain/validation.hpp"

namespace kavo::infrastructure::issues {

std::string missing_key(std::string_view key) {
  return fmt::format("missing frontmatter key `{}`", key);
}

Result<SplitDoc, std::string> split_frontmatter(std::string_view text) {
  std::size_t rest = 0;
  if (text.starts_with("---\n")) {
    rest = 4;
  } else if (text.starts_with("---\r\n")) {
    rest = 5;
  } else {
    return std::unexpected(std::string("missing opening frontmatter fence"));
  }
  std::size_t pos = rest;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(pos, end - pos);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line == "---") {
      const std::size_t body = lf == std::string_view::npos ? text.size() : lf + 1;
      return SplitDoc{text.substr(rest, pos - rest), text.substr(body)};
    }
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return std::unexpected(std::string("missing closing frontmatter fence"));
}

Result<FrontmatterMap, std::string> parse_frontmatter_map(std::string_view frontmatter) {
  FrontmatterMap map;
  std::size_t pos = 0;
  while (pos <= frontmatter.size()) {
    const std::size_t lf = frontmatter.find('\n', pos);
    const std::size_t end = lf == std::string_view::npos ? frontmatter.size() : lf;
    std::string_view line = frontmatter.substr(pos, end - pos);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!domain::validation::trim_white_space(line).empty()) {
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos)
        return std::unexpected(std::string("frontmatter line missing ':'"));
      map.insert_or_assign(
          std::string(domain::validation::trim_white_space(line.substr(0, colon))),
          std::string(domain::validation::trim_white_space(line.substr(colon + 1))));
    }
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return map;
}

Result<std::uint64_t, std::string> parse_plain_u64(const FrontmatterMap& map,
                                                   std::string_view key) {
  const auto it = map.find(key);
  if (it == map.end()) return std::unexpected(missing_key(key));
  std::string_view digits = it->second;
  if (digits.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(std::string("invalid digit found in string"));
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t n = 0;
  for (const char c : digits) {
    if (!is_ascii_digit(c)) return std::unexpected(std::string("invalid digit found in string"));
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (kMax - digit) / 10)
      return std::unexpected(std::string("number too large to fit in target type"));
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace kavo::infrastructure::issues
