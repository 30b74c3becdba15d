// A check of the Codex configuration edits, for the tests and the fuzz
// target: every line of the body outside the managed tables' sections and
// the managed keys' top-level lines must come back, byte for byte and in
// order. Blank lines are not followed (the edits may fold them), the last
// kept line may lose white space at its end (append_block trims it), and a
// line that ends in a stray "\r" ("x\r\r\n") may lose it to a later pass,
// which reads the "\r\n" as a line end.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/validation.hpp"

namespace kavo::application::testing {

// With `crlf`, a "\r" before a "\n" goes with it, as the edits read a
// body; their results are joined with "\n" alone.
inline std::vector<std::string_view> toml_check_lines(std::string_view text, bool crlf = true) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (crlf && nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The first line that went missing, or none when all came back.
inline std::optional<std::string> lost_line(std::string_view body, std::string_view result,
                                            std::span<const std::string> tables,
                                            std::span<const std::string> keys) {
  using domain::validation::trim_white_space;
  std::vector<std::string_view> expected;
  std::optional<std::string> section;  // the managed table we are in
  bool top = true;
  for (std::string_view line : toml_check_lines(body)) {
    const std::string_view t = trim_white_space(line);
    const bool bracket = !t.empty() && t.front() == '[';
    if (bracket) {
      top = false;
      section.reset();
      for (const std::string& table : tables)
        if (t == "[" + table + "]") section = table;
      if (section) continue;
    }
    if (section) continue;
    if (t.empty()) continue;
    bool key_line = false;
    if (top)
      for (const std::string& key : keys) {
        std::string_view rest = t;
        if (!rest.starts_with(key)) continue;
        rest.remove_prefix(key.size());
        while (rest.starts_with(' ') || rest.starts_with('\t')) rest.remove_prefix(1);
        if (rest.starts_with('=')) key_line = true;
      }
    if (!key_line) expected.push_back(line);
  }
  const std::vector<std::string_view> got = toml_check_lines(result, false);
  std::size_t at = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string_view want = expected[i];
    const bool last = i + 1 == expected.size();
    bool found = false;
    while (at < got.size() && !found) {
      const std::string_view line = got[at++];
      std::string_view bare = want;
      while (bare.ends_with('\r')) bare.remove_suffix(1);
      if (line == want || line == bare) found = true;
      // The end of the kept text is trimmed; only its own white space goes.
      if (last && !line.empty() && want.starts_with(line) &&
          trim_white_space(want.substr(line.size())).empty())
        found = true;
    }
    if (!found) return std::string(want);
  }
  return std::nullopt;
}

}  // namespace kavo::application::testing
