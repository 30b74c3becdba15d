#include "domain/memory/harvest.hpp"

#include <fmt/core.h>

#include <utility>

#include "base/invariant.hpp"
#include "base/utf8.hpp"
#include "domain/validation.hpp"

namespace kavo::domain {

namespace {

using validation::trim_white_space;

constexpr std::string_view kInfoString = "kavo-memory";
constexpr std::string_view kFence = "```";

// The lines of a text: cut at each line feed, one carriage return before it
// dropped, and no empty line after a final line feed.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}

  bool next(std::string_view& line) {
    if (at_ >= text_.size()) return false;
    const std::size_t lf = text_.find('\n', at_);
    if (lf == std::string_view::npos) {
      line = text_.substr(at_);
      at_ = text_.size();
      return true;
    }
    line = text_.substr(at_, lf - at_);
    if (line.ends_with('\r')) line.remove_suffix(1);
    at_ = lf + 1;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

std::string join_lines(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

Result<MemoryHarvestDirective, std::string> parse_block(std::string_view inner) {
  LineCursor lines(inner);
  std::string_view line;
  std::optional<std::string_view> slug, title, type, description;
  bool separated = false;
  while (lines.next(line)) {
    if (trim_white_space(line) == "---") {
      separated = true;
      break;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = trim_white_space(line.substr(0, colon));
    const std::string_view value = trim_white_space(line.substr(colon + 1));
    if (key == "slug")
      slug = value;
    else if (key == "title")
      title = value;
    else if (key == "type")
      type = value;
    else if (key == "description")
      description = value;
  }
  if (!separated)
    return std::unexpected(std::string("missing '---' separator between frontmatter and body"));
  std::vector<std::string_view> body_lines;
  while (lines.next(line)) body_lines.push_back(line);

  std::string slug_text = KAVO_TRY(required(slug, "slug"));
  std::string title_text = KAVO_TRY(required(title, "title"));
  const std::string type_text = KAVO_TRY(required(type, "type"));
  std::string description_text = KAVO_TRY(required(description, "description"));
  if (!MemorySlug::is_valid(slug_text))
    return std::unexpected("invalid slug: " + debug_quoted(slug_text));
  const MemoryType memory_type = KAVO_TRY(parse_type(type_text));
  if (validation::count_chars(description_text) > kMaxMemoryDescriptionChars)
    return std::unexpected(
        fmt::format("description exceeds {} characters", kMaxMemoryDescriptionChars));
  const std::string body_text = join_lines(body_lines);
  const std::string_view body = trim_white_space(body_text);
  if (body.empty()) return std::unexpected(std::string("empty body"));
  auto memory_slug = MemorySlug::create(std::move(slug_text));
  KAVO_INVARIANT(memory_slug.has_value(), "a slug that passed its rule is refused");
  return MemoryHarvestDirective{std::move(*memory_slug), std::move(title_text),
                                std::move(description_text), std::string(body), memory_type};
}

}  // namespace

Result<std::string, std::string> required(std::optional<std::string_view> value,
                                          std::string_view key) {
  if (!value) return std::unexpected(fmt::format("missing required field: {}", key));
  const std::string_view trimmed = trim_white_space(*value);
  if (trimmed.empty()) return std::unexpected(fmt::format("empty required field: {}", key));
  return std::string(trimmed);
}

Result<MemoryType, std::string> parse_type(std::string_view text) {
  if (auto type = memory_type_from_name(text)) return *type;
  return std::unexpected("invalid type: " + debug_quoted(text));
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar c = decode_utf8(text, i);
    if (c.value == '"') {
      out += "\\\"";
    } else if (c.value == '\\') {
      out += "\\\\";
    } else if (c.value == '\t') {
      out += "\\t";
    } else if (c.value < 0x20 || (c.value >= 0x7f && c.value <= 0x9f)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c.value));
    } else if (c.value == kReplacementChar && c.length == 1) {
      // Not UTF-8: shown as the replacement character, as a text reader would.
      out += "\xEF\xBF\xBD";
    } else {
      out += text.substr(i, c.length);
    }
    i += c.length;
  }
  out += '"';
  return out;
}

MemoryHarvestReport parse_memory_directives(std::string_view reply) {
  MemoryHarvestReport report;
  LineCursor lines(reply);
  std::string_view line;
  std::vector<std::string_view> inner;
  while (lines.next(line)) {
    const std::string_view opening = trim_white_space(line);
    if (!opening.starts_with(kFence)) continue;
    const std::string_view info = trim_white_space(opening.substr(kFence.size()));
    // Only a block that will be parsed keeps its lines, and only as many as
    // the size limit allows; every other block is merely skipped.
    const bool harvested = info == kInfoString && report.found < kMaxMemoryBlocksPerReply;
    inner.clear();
    std::size_t bytes = 0;
    std::size_t count = 0;
    while (lines.next(line)) {
      if (validation::trim_end_white_space(line) == kFence) break;
      bytes += line.size() + (count > 0 ? 1 : 0);
      ++count;
      if (harvested && bytes <= kMaxMemoryBlockBytes) inner.push_back(line);
    }
    if (info != kInfoString) continue;
    ++report.found;
    if (report.found > kMaxMemoryBlocksPerReply) {
      report.errors.push_back(
          fmt::format("skipped kavo-memory block #{}: exceeds the max of {} blocks per response",
                      report.found, kMaxMemoryBlocksPerReply));
      continue;
    }
    if (bytes > kMaxMemoryBlockBytes) {
      report.errors.push_back(fmt::format("block exceeds the max size of {} bytes ({} bytes)",
                                          kMaxMemoryBlockBytes, bytes));
      continue;
    }
    auto directive = parse_block(join_lines(inner));
    if (directive)
      report.directives.push_back(std::move(*directive));
    else
      report.errors.push_back(std::move(directive.error()));
  }
  return report;
}

}  // namespace kavo::domain
