#include "infrastructure/store/memory/note_store.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <optional>
#include <utility>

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

std::string_view trim_start(std::string_view s) {
  const std::size_t first = s.find_first_not_of(kWhite);
  return first == std::string_view::npos ? std::string_view{} : s.substr(first);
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

domain::MemoryIndex parse_index(std::string text) {
  auto held = std::make_shared<const std::string>(std::move(text));
  const std::string_view all = *held;
  std::vector<domain::MemoryIndexItem> items;
  // An entry takes at least 8 bytes ("- [](a)" and its line feed): room for
  // that many means no reallocation, and pages never written cost nothing.
  items.reserve(all.size() / 8 + 1);
  for_each_line(all, [&](std::string_view raw) {
    const std::string_view line = trim(raw);
    if (!line.starts_with("- [")) return;
    const std::size_t title_end = line.find("](", 3);
    if (title_end == std::string_view::npos) return;
    const std::size_t target_end = line.find(')', title_end + 2);
    if (target_end == std::string_view::npos) return;
    std::string_view target = line.substr(title_end + 2, target_end - title_end - 2);
    if (target.ends_with(".md")) target.remove_suffix(3);
    if (!MemorySlug::is_valid(target)) return;
    std::string_view hook = trim_start(line.substr(target_end + 1));
    if (hook.starts_with(kEmDash)) hook.remove_prefix(kEmDash.size());
    items.push_back(
        {target, line.substr(3, title_end - 3), trim(hook), domain::MemoryType::Reference});
  });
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
  auto text = KAVO_TRY(read_text(*fs_, index_path(root)));
  if (!text) return domain::MemoryIndex();
  return parse_index(std::move(*text));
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
