// The line rules that hand-off summaries share: split at line feeds (a
// carriage return before one goes with it, a final break opens no line),
// and field lines begin with "- **".
#pragma once

#include <string_view>
#include <vector>

namespace kavo::domain {

std::vector<std::string_view> split_summary_lines(std::string_view text);

constexpr bool is_field_line(std::string_view line) {
  return line.size() >= 4 && line.starts_with("- **");
}

}  // namespace kavo::domain
