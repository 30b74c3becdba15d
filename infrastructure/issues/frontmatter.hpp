// Documents made of front matter between two "---" lines and a body kept
// verbatim. Each front-matter line is "key: value", the value one line of
// compact JSON or plain digits. Reading accepts CR LF line ends. Failures
// are the reader's texts; each store wraps them in its invalid case.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kavo::infrastructure::issues {

using FrontmatterMap = std::map<std::string, std::string, std::less<>>;

struct SplitDoc {
  std::string_view frontmatter;
  std::string_view body;
};

Result<SplitDoc, std::string> split_frontmatter(std::string_view text);
Result<FrontmatterMap, std::string> parse_frontmatter_map(std::string_view frontmatter);

// An optional "+" and ASCII digits fitting in 64 bits.
Result<std::uint64_t, std::string> parse_plain_u64(const FrontmatterMap& map, std::string_view key);

// "missing frontmatter key `<key>`".
std::string missing_key(std::string_view key);

}  // namespace kavo::infrastructure::issues
