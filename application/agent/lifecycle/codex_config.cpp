#include "application/agent/lifecycle/codex_config.hpp"

#include <cstring>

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
    LineJoiner collected(managed.size());
    bool found = false;
    bool done = false;
    for_each_line(managed, [&](std::string_view line) {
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
    if (!found) continue;
    const std::string block = collected.take();
    result = append_block(join_outside(result, header), trim_end_white_space(block));
  }

  for (const std::string& key : keys) {
    const std::string prefix = key + " =";
    std::optional<std::string_view> managed_line;
    bool searching = true;
    for_each_line(managed, [&](std::string_view line) {
      if (!searching) return;
      if (is_bracket_line(line)) {
        searching = false;
      } else if (trim_start_white_space(line).starts_with(prefix)) {
        managed_line = line;
        searching = false;
      }
    });
    if (!managed_line) continue;

    // The lines joined again, the first top-level line of the key replaced.
    LineJoiner kept(result.size() + managed_line->size());
    bool top = true;
    bool replaced = false;
    for_each_line(result, [&](std::string_view line) {
      if (top && is_bracket_line(line)) top = false;
      if (top && !replaced && trim_start_white_space(line).starts_with(prefix)) {
        kept.add(*managed_line);
        replaced = true;
      } else {
        kept.add(line);
      }
    });
    std::string joined = kept.take();
    if (replaced) {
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
