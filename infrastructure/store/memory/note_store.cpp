#include "infrastructure/store/memory/note_store.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <utility>

#include "base/utf8.hpp"
#include "diag/diag.hpp"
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
// MEMORY.md is read 64 bytes at a time: vector compares give each block's
// line ends and its bytes from 0x80 up as bit masks, and the entry rules
// look only at each line's start (title and target from one 32-byte
// window) and end. The em dash that an entry's rules match needs no other
// check; the other bytes from 0x80 up are checked as UTF-8 once the lines
// of the next block are read. Loops whose length varies line by line,
// which the processor mispredicts, are left to lines unlike the usual
// entry. The result is exactly that of trimming each line and searching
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

// The line feeds (bit i for byte i) of the 64-byte block at `p`, and in
// `high` its bytes from 0x80 up.
[[gnu::always_inline]] inline std::uint64_t read_block(const unsigned char* p,
                                                       std::uint64_t& high) {
  std::uint64_t lf = 0;
  high = 0;
#if defined(__SSE2__)
  for (int k = 0; k < 4; ++k) {
    const __m128i v = load16(p + 16 * k);
    lf |= std::uint64_t{mask_of(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')))} << (16 * k);
    high |= std::uint64_t{mask_of(v)} << (16 * k);
  }
#else
  for (int i = 0; i < 64; ++i) {
    lf |= std::uint64_t{p[i] == '\n'} << i;
    high |= std::uint64_t{p[i] >= 0x80} << i;
  }
#endif
  return lf;
}

// Whether the bytes marked in `high`, of the 64-byte block at `base` of
// the `n` bytes at `p`, start or continue UTF-8 sequences. Each sequence is
// read whole from its first marked byte; `done` is the end of the last one
// read, whose bytes in this block are taken as read.
[[gnu::always_inline]] inline bool marked_bytes_are_utf8(const unsigned char* p, std::size_t n,
                                                         std::size_t base, std::uint64_t high,
                                                         std::size_t& done) {
  if (done > base) high &= done - base >= 64 ? 0 : ~std::uint64_t{0} << (done - base);
  while (high != 0) {
    const std::size_t at = base + static_cast<std::size_t>(__builtin_ctzll(high));
    const std::size_t len = utf8_sequence_length(p + at, n - at);
    if (len == 0) return false;
    done = at + len;
    high &= done - base >= 64 ? 0 : ~std::uint64_t{0} << (done - base);
  }
  return true;
}

#if defined(__SSE2__)
// The slug bytes of the sixteen at `v`, as a mask.
[[gnu::always_inline]] inline std::uint32_t slug_bytes(__m128i v) {
  // Signed compares: bytes from 0x80 up are negative and fall outside.
  const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('a' - 1)),
                                      _mm_cmplt_epi8(v, _mm_set1_epi8('z' + 1)));
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                      _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  const __m128i dash = _mm_cmpeq_epi8(v, _mm_set1_epi8('-'));
  return mask_of(_mm_or_si128(_mm_or_si128(lower, digit), dash));
}
#endif

// The first byte at or after `at` that cannot be in a slug, or `n`.
[[gnu::always_inline]] inline std::size_t skip_slug(const unsigned char* p, std::size_t n,
                                                    std::size_t at) {
  std::size_t i = at;
#if defined(__SSE2__)
  while (n - i >= 16) {
    const unsigned other = ~slug_bytes(load16(p + i)) & 0xFFFFu;
    if (other != 0) return i + static_cast<std::size_t>(__builtin_ctz(other));
    i += 16;
  }
#endif
  while (i < n && is_slug_byte(p[i])) ++i;
  return i;
}

// The first "](" of the bytes [at, end), at its ']'; or `end`.
[[gnu::always_inline]] inline std::size_t find_link_open(const unsigned char* p, std::size_t n,
                                                         std::size_t at, std::size_t end) {
  std::size_t i = at;
#if defined(__SSE2__)
  while (i < end && n - i >= 17) {
    const unsigned link =
        mask_of(_mm_and_si128(_mm_cmpeq_epi8(load16(p + i), _mm_set1_epi8(']')),
                              _mm_cmpeq_epi8(load16(p + i + 1), _mm_set1_epi8('('))));
    if (link != 0) return std::min(end, i + static_cast<std::size_t>(__builtin_ctz(link)));
    i += 16;
  }
#endif
  while (i < end && !(p[i] == ']' && i + 1 < end && p[i + 1] == '(')) ++i;
  return std::min(i, end);
}

// Where the first "](" of [at, end) opens, or `end`; and in `slug_end`
// where the slug bytes after it end. A short title and target are found
// in one 32-byte window, so the target's scan need not wait for the
// title's.
[[gnu::always_inline]] inline std::size_t find_link(const unsigned char* p, std::size_t n,
                                                    std::size_t at, std::size_t end,
                                                    std::size_t& slug_end) {
#if defined(__SSE2__)
  if (n - at >= 33) {
    const auto link_at = [&](std::size_t i) {
      return mask_of(_mm_and_si128(_mm_cmpeq_epi8(load16(p + i), _mm_set1_epi8(']')),
                                   _mm_cmpeq_epi8(load16(p + i + 1), _mm_set1_epi8('('))));
    };
    const std::uint32_t link = link_at(at) | link_at(at + 16) << 16;
    if (link != 0) {
      const auto k = static_cast<unsigned>(__builtin_ctz(link));
      const std::size_t open = at + k;
      if (open >= end) return end;
      // The line feed at `end` is no slug byte, nor is anything past it.
      const std::uint32_t other =
          ~(slug_bytes(load16(p + at)) | slug_bytes(load16(p + at + 16)) << 16);
      if (k + 2 < 32 && (other >> (k + 2)) != 0)
        slug_end = open + 2 + static_cast<std::size_t>(__builtin_ctz(other >> (k + 2)));
      else
        slug_end = skip_slug(p, end, open + 2);
      return open;
    }
  }
#endif
  const std::size_t open = find_link_open(p, n, at, end);
  if (end - open >= 2) slug_end = skip_slug(p, end, open + 2);
  return open;
}

// The bytes ".md) " and the em dash, read as one little-endian word.
constexpr std::uint64_t kWrittenTail = 0x9480E220'29646D2EULL;

struct EntrySpans {
  std::string_view slug;
  std::string_view title;
  std::string_view hook;
};

// Calls `take` when the line [start, end) of `text` is an entry; returns
// where the em dash of its hook begins, or npos.
template <class Take>
[[gnu::always_inline]] inline std::size_t take_entry(std::string_view text, std::size_t start,
                                                     std::size_t end, Take& take) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  constexpr std::size_t none = std::string_view::npos;
  std::size_t b = start;
  while (b < end && is_white(p[b])) ++b;
  if (end - b < 3 || p[b] != '-' || p[b + 1] != ' ' || p[b + 2] != '[') return none;
  std::size_t slug_end = 0;
  const std::size_t open = find_link(p, n, b + 3, end, slug_end);
  if (end - open < 2) return none;
  // A target of slug bytes, then ".md" or nothing, then ')': any other byte
  // before the first ')' makes the target no slug.
  const std::size_t target = open + 2;
  const char* c = text.data();
  // Most lines are as `render_index` wrote them: ".md) — ", then a hook
  // with no white space at either end. One load and three bytes tell, and
  // the hook's white space loops below are not run.
  if constexpr (std::endian::native == std::endian::little) {
    if (end - slug_end >= 10 && slug_end != target) {
      std::uint64_t tail = 0;
      std::memcpy(&tail, p + slug_end, sizeof tail);
      if (tail == kWrittenTail && p[slug_end + 8] == ' ' && !is_white(p[slug_end + 9]) &&
          !is_white(p[end - 1])) {
        take(EntrySpans{{c + target, slug_end - target},
                        {c + b + 3, open - b - 3},
                        {c + slug_end + 9, end - slug_end - 9}});
        return slug_end + 5;
      }
    }
  }
  std::size_t close = slug_end;
  if (end - close >= 4 && p[close] == '.' && p[close + 1] == 'm' && p[close + 2] == 'd' &&
      p[close + 3] == ')')
    close += 3;
  if (close == end || p[close] != ')' || slug_end == target) return none;
  // The '\r' before the '\n' and the line's white space both trim away.
  std::size_t hook = close + 1;
  while (hook < end && is_white(p[hook])) ++hook;
  std::size_t dash = none;
  if (end - hook >= 3 && p[hook] == 0xE2 && p[hook + 1] == 0x80 && p[hook + 2] == 0x94) {
    dash = hook;
    hook += 3;
  }
  while (hook < end && is_white(p[hook])) ++hook;
  std::size_t hook_end = end;
  while (hook_end > hook && is_white(p[hook_end - 1])) --hook_end;
  take(EntrySpans{
      {c + target, slug_end - target}, {c + b + 3, open - b - 3}, {c + hook, hook_end - hook}});
  return dash;
}

// Calls `take` with each entry line of `text`, in order; false when the
// text is not UTF-8 (after any number of calls).
template <class Take>
bool scan_index(std::string_view text, Take&& take) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // The bytes from 0x80 up of the block before and of this one; a block's
  // are checked once the lines that end in the next block have been read,
  // less those of the em dashes those lines matched.
  std::uint64_t high_before = 0;
  std::uint64_t high = 0;
  std::size_t done = 0;
  // An em dash is preceded by an ASCII byte, so it is a whole sequence of
  // its own: its bytes need no other check. One in an older block is
  // checked with the rest of it.
  const auto matched = [&](std::size_t dash, std::size_t base) {
    if (dash == std::string_view::npos || dash + 64 < base) return;
    if (dash >= base) {
      high &= ~(std::uint64_t{7} << (dash - base));
    } else {
      const std::size_t bit = dash + 64 - base;
      high_before &= ~(std::uint64_t{7} << bit);
      if (bit > 61) high &= ~(std::uint64_t{7} >> (64 - bit));
    }
  };
  std::size_t start = 0;
  std::size_t base = 0;
  for (; base < n; base += 64) {
    const unsigned char* block = p + base;
    alignas(16) unsigned char last[64];
    if (n - base < 64) {
      std::memset(last, 0, sizeof last);
      std::memcpy(last, block, n - base);
      block = last;
    }
    std::uint64_t lf = read_block(block, high);
    while (lf != 0) {
      const std::size_t end = base + static_cast<std::size_t>(__builtin_ctzll(lf));
      lf &= lf - 1;
      matched(take_entry(text, start, end, take), base);
      start = end + 1;
    }
    // The last line may lack its line feed.
    if (n - base <= 64 && start < n) {
      matched(take_entry(text, start, n, take), base);
      start = n;
    }
    if (base > 0 && !marked_bytes_are_utf8(p, n, base - 64, high_before, done)) return false;
    high_before = high;
  }
  return base == 0 || marked_bytes_are_utf8(p, n, base - 64, high_before, done);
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
  for (const domain::MemoryIndexItem& e : index) {
    const MemorySlug slug = e.make_slug();
    auto note = load(root, slug);
    // An agent may remove or damage one note: the others are listed still,
    // and the one left out is named in the log.
    if (!note) {
      diag::diag(fmt::format("[memory] {} left out of the list: {}", md_path(root, slug),
                             note.error().message()));
      continue;
    }
    out.push_back(std::move(*note));
  }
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
