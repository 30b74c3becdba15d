#include "application/agent/lifecycle/codex_config.hpp"

#include <cstring>
#include <optional>

#include "base/quote.hpp"
#include "domain/validation.hpp"

namespace kavo::application {

namespace {

using domain::validation::trim_end_white_space;
using domain::validation::trim_start_white_space;
using domain::validation::trim_white_space;

bool is_bracket_line(std::string_view line) { return trim_start_white_space(line).starts_with('['); }

// Calls `fn` with each line: cut after every "\n", a "\r" just before it
// going with it; text after the last "\n" is a line when not empty.
template <class Fn>
void for_each_line(std::string_view text, Fn fn) {
  std::size_t start = 0;
  while (start < text.size()) {
    const void* hit = std::memchr(text.data() + start, '\n', text.size() - start);
    if (hit == nullptr) {
      fn(text.substr(start));
      return;
    }
    const std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    std::string_view line = text.substr(start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    fn(line);
    start = nl + 1;
  }
}

// Joins lines with "\n" between them and none after the last.
class LineJoiner {
 public:
  explicit LineJoiner(std::size_t reserve) { out_.reserve(reserve); }
  void add(std::string_view line) {
    if (any_) out_ += '\n';
    out_ += line;
    any_ = true;
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool any_ = false;
};

// Whether a line is the header `header` ("[name]"), trimmed.
bool is_header(std::string_view line, std::string_view header) {
  const std::string_view t = trim_start_white_space(line);
  return t.starts_with('[') && trim_end_white_space(t) == header;
}

std::string header_of(std::string_view name) {
  std::string h;
  h.reserve(name.size() + 2);
  h += '[';
  h += name;
  h += ']';
  return h;
}

// The lines of `body` outside every section of `header`: a header line and
// what follows it, up to the next bracket line that is not the same header.
std::string join_outside(std::string_view body, std::string_view header) {
  LineJoiner kept(body.size());
  bool inside = false;
  for_each_line(body, [&](std::string_view line) {
    const std::string_view t = trim_start_white_space(line);
    if (t.starts_with('[')) {
      if (trim_end_white_space(t) == header) {
        inside = true;
        return;
      }
      inside = false;
    }
    if (!inside) kept.add(line);
  });
  return kept.take();
}

// Whether the line sets `key`: the name at its start, blanks, then "=".
bool sets_key(std::string_view line, std::string_view key) {
  std::string_view t = trim_start_white_space(line);
  if (!t.starts_with(key)) return false;
  t.remove_prefix(key.size());
  while (t.starts_with(' ') || t.starts_with('\t')) t.remove_prefix(1);
  return t.starts_with('=');
}

// The first top-level line of `text` that sets `key`.
std::optional<std::string_view> managed_key_line(std::string_view text, std::string_view key) {
  std::optional<std::string_view> found;
  bool searching = true;
  for_each_line(text, [&](std::string_view line) {
    if (!searching) return;
    if (is_bracket_line(line)) {
      searching = false;
    } else if (sets_key(line, key)) {
      found = line;
      searching = false;
    }
  });
  return found;
}

// The lines of `text` from its first `header` line up to the next bracket
// line that is not that header; none without such a line.
std::optional<std::string> managed_section(std::string_view text, std::string_view header) {
  LineJoiner collected(text.size());
  bool found = false;
  bool done = false;
  for_each_line(text, [&](std::string_view line) {
    if (done) return;
    const bool bracket = is_bracket_line(line);
    const bool is_h = bracket && is_header(line, header);
    if (!found) {
      if (!is_h) return;
      found = true;
    } else if (bracket && !is_h) {
      done = true;
      return;
    }
    collected.add(line);
  });
  if (!found) return std::nullopt;
  return collected.take();
}

}  // namespace

std::string append_block(std::string_view existing, std::string_view block) {
  const std::string_view e = trim_end_white_space(existing);
  const std::string_view b = trim_end_white_space(block);
  std::string out;
  out.reserve(e.size() + b.size() + 3);
  if (!e.empty()) {
    out += e;
    out += "\n\n";
  }
  out += b;
  out += '\n';
  return out;
}

std::string replace_toml_table(std::string_view body, std::string_view name,
                               std::string_view block) {
  return append_block(join_outside(body, header_of(name)), block);
}

std::string ensure_codex_trust(std::string_view body, std::string_view path) {
  std::string header = "[projects.\"";
  header += toml_escape(path);
  header += "\"]";
  bool found = false;
  for_each_line(body, [&](std::string_view line) { found = found || is_header(line, header); });
  if (found) return std::string(body);
  return append_block(body, header + "\ntrust_level = \"trusted\"");
}

std::string codex_config_toml(const std::optional<std::string_view>& existing,
                              std::string_view managed, std::string_view run_dir,
                              std::string_view project_root) {
  const std::string_view body = existing.value_or(std::string_view());
  std::string text = replace_toml_table(body, kMcpTableName, trim_end_white_space(managed));
  text = ensure_codex_trust(text, run_dir);
  text = ensure_codex_trust(text, project_root);
  if (!text.ends_with('\n')) text += '\n';
  return text;
}

std::string merge_managed_toml(std::string_view body, std::span<const std::string> tables,
                               std::span<const std::string> keys, std::string_view managed) {
  std::string result(body);

  for (const std::string& table : tables) {
    const std::string header = header_of(table);
    const std::optional<std::string> block = managed_section(managed, header);
    bool held = false;
    for_each_line(result, [&](std::string_view line) { held = held || is_header(line, header); });
    if (block) {
      result = append_block(join_outside(result, header), trim_end_white_space(*block));
    } else if (held) {
      const std::string kept = join_outside(result, header);
      const std::string_view text = trim_end_white_space(kept);
      result = text.empty() ? std::string() : std::string(text) + '\n';
    }
  }

  for (const std::string& key : keys) {
    const std::optional<std::string_view> managed_line = managed_key_line(managed, key);
    // The lines joined again: the key's first top-level line replaced, its
    // other top-level lines (a later duplicate, or all when the managed text
    // no longer sets it) dropped.
    LineJoiner kept(result.size() + (managed_line ? managed_line->size() : 0));
    bool top = true;
    bool met = false;
    for_each_line(result, [&](std::string_view line) {
      if (top && is_bracket_line(line)) top = false;
      if (top && sets_key(line, key)) {
        if (!met && managed_line) kept.add(*managed_line);
        met = true;
      } else {
        kept.add(line);
      }
    });
    if (!met && !managed_line) continue;
    std::string joined = kept.take();
    if (met) {
      result = std::move(joined);
    } else if (trim_white_space(joined).empty()) {
      result = std::string(*managed_line) + "\n";
    } else {
      std::string_view rest = joined;
      while (rest.starts_with('\n')) rest.remove_prefix(1);
      std::string next;
      next.reserve(managed_line->size() + 1 + rest.size());
      next += *managed_line;
      next += '\n';
      next += rest;
      result = std::move(next);
    }
  }

  if (!result.ends_with('\n')) result += '\n';
  return result;
}

}  // namespace kavo::application
