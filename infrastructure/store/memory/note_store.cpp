#include "infrastructure/store/memory/note_store.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <optional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <utility>

#include "base/utf8.hpp"
#include "domain/memory/index.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/project.hpp"
#include "infrastructure/store/document.hpp"

namespace kavo::infrastructure::store::memory {

using domain::FsError;
using domain::Memory;
using domain::MemoryError;
using domain::MemoryIndexEntry;
using domain::MemorySlug;
using domain::ProjectPath;

namespace {

constexpr std::string_view kWhite = " \t\n\r\f\v";
constexpr std::string_view kEmDash = "\xE2\x80\x94";

std::string_view trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(kWhite);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kWhite) - first + 1);
}

// Calls `f` with each line of `text` (split at '\n', one '\r' before it
// dropped); the last line may lack its '\n'.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// The file's text; a missing file is none.
Result<std::optional<std::string>, MemoryError> read_text(domain::FileSystem& fs,
                                                          const std::string& path) {
  auto bytes = fs.read(path);
  if (!bytes) {
    if (std::holds_alternative<FsError::NotFound>(bytes.error().value)) return std::nullopt;
    return std::unexpected(MemoryError::Io{bytes.error().message()});
  }
  if (auto bad = document::utf8_error(*bytes)) return std::unexpected(MemoryError::Io{*bad});
  return std::move(*bytes);
}

// --------------------------------------------------------------- index scan
//
// MEMORY.md is read in one pass that checks UTF-8 and finds the line ends
// together, sixteen bytes at a time where the machine allows; the entry
// rules then look at each line once, scanning its title and target the
// same way. The result is exactly that of trimming each line and searching
// it for "](" and ")".

constexpr bool is_white(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr bool is_slug_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

#if defined(__SSE2__)
__m128i load16(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
unsigned mask_of(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }
#endif

// The end of the line that starts at `at` (its '\n', or `n`), having
// checked that its bytes are UTF-8; npos when they are not.
std::size_t line_end(const unsigned char* p, std::size_t n, std::size_t at) {
  std::size_t i = at;
  for (;;) {
#if defined(__SSE2__)
    if (n - i >= 16) {
      const __m128i v = load16(p + i);
      const unsigned stop = mask_of(v) | mask_of(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
      if (stop == 0) {
        i += 16;
        continue;
      }
      i += static_cast<std::size_t>(__builtin_ctz(stop));
    } else
#endif
    {
      while (i < n && p[i] != '\n' && p[i] < 0x80) ++i;
      if (i == n) return n;
    }
    if (p[i] == '\n') return i;
    const std::size_t len = utf8_sequence_length(p + i, n - i);
    if (len == 0) return std::string_view::npos;
    i += len;
  }
}

// Where the link of an entry line opens: the first "](" at or after `at`
// on its line, having checked the UTF-8 of the bytes before it; else the
// line's end (its '\n', or `n`), or npos for bytes that are not UTF-8.
struct LinkOpen {
  std::size_t at;
  bool found;
};
LinkOpen find_link_open(const unsigned char* p, std::size_t n, std::size_t at) {
  std::size_t i = at;
  for (;;) {
#if defined(__SSE2__)
    if (n - i >= 17) {
      const __m128i v = load16(p + i);
      const __m128i link = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(']')),
                                         _mm_cmpeq_epi8(load16(p + i + 1), _mm_set1_epi8('(')));
      const unsigned stop =
          mask_of(_mm_or_si128(link, _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')))) | mask_of(v);
      if (stop == 0) {
        i += 16;
        continue;
      }
      i += static_cast<std::size_t>(__builtin_ctz(stop));
    } else
#endif
    {
      while (i < n && p[i] != '\n' && p[i] < 0x80 && !(p[i] == ']' && i + 1 < n && p[i + 1] == '('))
        ++i;
      if (i == n) return {n, false};
    }
    if (p[i] == '\n') return {i, false};
    if (p[i] == ']') return {i, true};
    const std::size_t len = utf8_sequence_length(p + i, n - i);
    if (len == 0) return {std::string_view::npos, false};
    i += len;
  }
}

// The first byte at or after `at` that cannot be in a slug, or `n`.
std::size_t skip_slug(const unsigned char* p, std::size_t n, std::size_t at) {
  std::size_t i = at;
#if defined(__SSE2__)
  while (n - i >= 16) {
    const __m128i v = load16(p + i);
    // Signed compares: bytes from 0x80 up are negative and fall outside.
    const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('a' - 1)),
                                        _mm_cmplt_epi8(v, _mm_set1_epi8('z' + 1)));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    const __m128i dash = _mm_cmpeq_epi8(v, _mm_set1_epi8('-'));
    const unsigned other = ~mask_of(_mm_or_si128(_mm_or_si128(lower, digit), dash)) & 0xFFFFu;
    if (other != 0) return i + static_cast<std::size_t>(__builtin_ctz(other));
    i += 16;
  }
#endif
  while (i < n && is_slug_byte(p[i])) ++i;
  return i;
}

struct EntrySpans {
  std::string_view slug;
  std::string_view title;
  std::string_view hook;
};

// Calls `take` with each entry line of `text`, in order; false when the
// text is not UTF-8. Each line is read once: up to its link through
// `find_link_open`, its target as slug bytes, the rest through `line_end`.
template <class Take>
bool scan_index(std::string_view text, Take&& take) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const auto span = [&](std::size_t from, std::size_t to) { return text.substr(from, to - from); };
  for (std::size_t start = 0; start < n;) {
    std::size_t b = start;
    while (b < n && p[b] != '\n' && is_white(p[b])) ++b;
    // Where the rest of the line is checked and its end found from.
    std::size_t rest = b;
    std::optional<EntrySpans> entry;
    if (n - b >= 3 && p[b] == '-' && p[b + 1] == ' ' && p[b + 2] == '[') {
      const LinkOpen open = find_link_open(p, n, b + 3);
      if (open.at == std::string_view::npos) return false;
      rest = open.at;
      if (open.found) {
        const std::size_t target = open.at + 2;
        std::size_t close = skip_slug(p, n, target);
        const std::size_t slug_end = close;
        // A target of slug bytes, then ".md" or nothing, then ')': any
        // other byte before the first ')' makes the target no slug.
        if (n - close >= 4 && p[close] == '.' && p[close + 1] == 'm' && p[close + 2] == 'd' &&
            p[close + 3] == ')')
          close += 3;
        rest = target;
        if (close < n && p[close] == ')' && slug_end != target) {
          rest = close + 1;
          entry = EntrySpans{span(target, slug_end), span(b + 3, open.at), {}};
        }
      }
    }
    const std::size_t e = line_end(p, n, rest);
    if (e == std::string_view::npos) return false;
    start = e + 1;
    if (!entry) continue;
    // The '\r' before the '\n' and the line's white space both trim away.
    std::size_t hook = rest;
    while (hook < e && is_white(p[hook])) ++hook;
    if (span(hook, e).starts_with(kEmDash)) hook += kEmDash.size();
    while (hook < e && is_white(p[hook])) ++hook;
    std::size_t hook_end = e;
    while (hook_end > hook && is_white(p[hook_end - 1])) --hook_end;
    entry->hook = span(hook, hook_end);
    take(*entry);
  }
  return true;
}

}  // namespace

Result<Memory, std::string> parse_note(std::string_view text) {
  std::string_view rest;
  if (text.size() > 3 && text.starts_with("---\n"))
    rest = text.substr(4);
  else if (text.size() > 3 && text.starts_with("---\r\n"))
    rest = text.substr(5);
  else
    return std::unexpected("missing opening `---` fence");

  std::optional<std::size_t> close_at;
  std::size_t body_at = rest.size();
  for (std::size_t at = 0; at < rest.size();) {
    const std::size_t nl = rest.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? rest.size() : nl;
    std::string_view line = rest.substr(at, end - at);
    while (line.ends_with('\r') || line.ends_with('\n')) line.remove_suffix(1);
    if (line == "---") {
      close_at = at;
      body_at = nl == std::string_view::npos ? rest.size() : nl + 1;
      break;
    }
    at = end + 1;
  }
  if (!close_at) return std::unexpected("missing closing `---` fence");

  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> type;
  bool in_metadata = false;
  std::optional<std::string> failure;
  for_each_line(rest.substr(0, *close_at), [&](std::string_view line) {
    if (failure || trim(line).empty()) return;
    const bool indented = line.front() == ' ' || line.front() == '\t';
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      failure = "frontmatter line missing `:`";
      return;
    }
    const std::string_view key = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (indented) {
      if (key == "type" && in_metadata)
        type = std::string(value);
      else
        failure = "unexpected indented frontmatter line";
    } else if (key == "name") {
      name = std::string(value);
      in_metadata = false;
    } else if (key == "description") {
      description = std::string(value);
      in_metadata = false;
    } else if (key == "metadata") {
      if (!value.empty()) failure = "`metadata` must be a nested block";
      in_metadata = true;
    } else {
      failure = "unknown frontmatter key";
    }
  });
  if (failure) return std::unexpected(std::move(*failure));
  if (!name) return std::unexpected("missing `name`");
  if (!description) return std::unexpected("missing `description`");
  if (!type) return std::unexpected("missing `metadata.type`");
  auto slug = MemorySlug::create(std::move(*name));
  if (!slug) return std::unexpected(slug.error().message());
  const auto kind = domain::memory_type_from_name(*type);
  if (!kind) return std::unexpected("unknown `metadata.type` value");
  auto note = Memory::create({std::move(*slug), std::move(*description), *kind},
                             std::string(rest.substr(body_at)));
  if (!note) return std::unexpected(note.error().message());
  return std::move(*note);
}

std::string render_note(const Memory& m) {
  return fmt::format("---\nname: {}\ndescription: {}\nmetadata:\n  type: {}\n---\n{}",
                     m.frontmatter.name.text(), m.frontmatter.description,
                     domain::memory_type_name(m.frontmatter.type), m.body);
}

Result<domain::MemoryIndex, std::string> parse_index(std::string text) {
  auto held = std::make_shared<const std::string>(std::move(text));
  const std::string_view all = *held;
  std::vector<domain::MemoryIndexItem> items;
  // An entry takes at least 8 bytes ("- [](a)" and its line feed): room for
  // that many means no reallocation, and pages never written cost nothing.
  items.reserve(all.size() / 8 + 1);
  const bool valid = scan_index(all, [&](const EntrySpans& s) {
    items.push_back({s.slug, s.title, s.hook, domain::MemoryType::Reference});
  });
  // The checker that every document shares words the message.
  if (!valid) return std::unexpected(document::utf8_error(all).value_or("invalid utf-8"));
  return domain::MemoryIndex(std::move(held), std::move(items));
}

std::string render_index(const std::vector<MemoryIndexEntry>& entries) {
  std::string out = "# Memory Index\n";
  if (!entries.empty()) out += '\n';
  for (const MemoryIndexEntry& e : entries)
    out += fmt::format("- [{}]({}.md) \xE2\x80\x94 {}\n", e.title, e.slug.text(), e.hook);
  return out;
}

FsMemoryStore::FsMemoryStore(std::shared_ptr<domain::FileSystem> fs) : fs_(std::move(fs)) {}

std::string FsMemoryStore::memory_dir(const ProjectPath& root) {
  return document::join(root.text(), {".kavoi", "memory"});
}

std::string FsMemoryStore::md_path(const ProjectPath& root, const MemorySlug& slug) {
  return memory_dir(root) + "/" + slug.text() + ".md";
}

std::string FsMemoryStore::index_path(const ProjectPath& root) {
  return memory_dir(root) + "/MEMORY.md";
}

Result<Memory, MemoryError> FsMemoryStore::load(const ProjectPath& root, const MemorySlug& slug) {
  auto text = KAVO_TRY(read_text(*fs_, md_path(root, slug)));
  if (!text) return std::unexpected(MemoryError::NotFound{});
  auto note = parse_note(*text);
  if (!note) return std::unexpected(MemoryError::Frontmatter{std::move(note.error())});
  return std::move(*note);
}

Result<domain::MemoryIndex, MemoryError> FsMemoryStore::read_index(const ProjectPath& root) {
  auto bytes = fs_->read(index_path(root));
  if (!bytes) {
    if (std::holds_alternative<FsError::NotFound>(bytes.error().value))
      return domain::MemoryIndex();
    return std::unexpected(MemoryError::Io{bytes.error().message()});
  }
  // The UTF-8 check is the scan's own.
  auto index = parse_index(std::move(*bytes));
  if (!index) return std::unexpected(MemoryError::Io{std::move(index.error())});
  return std::move(*index);
}

Result<void, MemoryError> FsMemoryStore::write_index(const ProjectPath& root,
                                                     const std::vector<MemoryIndexEntry>& entries) {
  if (auto made = fs_->create_dir_all(memory_dir(root)); !made)
    return std::unexpected(MemoryError::Io{made.error().message()});
  if (auto done = fs_->write(index_path(root), render_index(entries)); !done)
    return std::unexpected(MemoryError::Io{done.error().message()});
  return {};
}

Result<std::vector<Memory>, MemoryError> FsMemoryStore::list(const ProjectPath& root) {
  const domain::MemoryIndex index = KAVO_TRY(read_index(root));
  std::vector<Memory> out;
  out.reserve(index.size());
  for (const domain::MemoryIndexItem& e : index) out.push_back(KAVO_TRY(load(root, e.make_slug())));
  return out;
}

Result<Memory, MemoryError> FsMemoryStore::get(const ProjectPath& root, const MemorySlug& slug) {
  return load(root, slug);
}

Result<void, MemoryError> FsMemoryStore::save(const ProjectPath& root, const Memory& memory) {
  if (memory.frontmatter.description.find_first_of("\r\n") != std::string::npos)
    return std::unexpected(MemoryError::Frontmatter{"`description` must be a single line"});
  const auto held = document::lock(index_path(root));
  if (auto made = fs_->create_dir_all(memory_dir(root)); !made)
    return std::unexpected(MemoryError::Io{made.error().message()});
  if (auto done = fs_->write(md_path(root, memory.frontmatter.name), render_note(memory)); !done)
    return std::unexpected(MemoryError::Io{done.error().message()});
  std::vector<MemoryIndexEntry> entries = KAVO_TRY(read_index(root)).entries();
  MemoryIndexEntry entry = memory.index_entry();
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const MemoryIndexEntry& e) { return e.slug == entry.slug; });
  if (it != entries.end())
    *it = std::move(entry);
  else
    entries.push_back(std::move(entry));
  return write_index(root, entries);
}

Result<void, MemoryError> FsMemoryStore::delete_(const ProjectPath& root, const MemorySlug& slug) {
  const auto held = document::lock(index_path(root));
  std::vector<MemoryIndexEntry> entries = KAVO_TRY(read_index(root)).entries();
  if (std::erase_if(entries, [&](const MemoryIndexEntry& e) { return e.slug == slug; }) == 0)
    return std::unexpected(MemoryError::NotFound{});
  return write_index(root, entries);
}

Result<std::vector<domain::MemoryLink>, MemoryError> FsMemoryStore::resolve_links(
    const ProjectPath& root, const MemorySlug& slug) {
  const Memory note = KAVO_TRY(load(root, slug));
  const domain::MemoryIndex index = KAVO_TRY(read_index(root));
  std::vector<domain::MemoryLink> out;
  for (domain::MemoryLink& link : note.outgoing_links())
    if (std::any_of(index.begin(), index.end(),
                    [&](const domain::MemoryIndexItem& e) { return e.slug == link.slug.text(); }))
      out.push_back(std::move(link));
  return out;
}

}  // namespace kavo::infrastructure::store::memory
