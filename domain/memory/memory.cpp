#include "domain/memory/memory.hpp"

#include <algorithm>

#include "base/invariant.hpp"
#include "domain/memory/index.hpp"
#include "domain/validation.hpp"
#include "json/codec.hpp"

namespace kavo::domain {

bool MemorySlug::is_valid(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

DomainResult<MemorySlug> MemorySlug::create(std::string text) {
  if (!is_valid(text)) return std::unexpected(DomainError::InvalidSlug{std::move(text)});
  return MemorySlug(std::move(text));
}

DomainResult<Memory> Memory::create(MemoryFrontmatter frontmatter, std::string body) {
  KAVO_TRY(validation::non_empty(frontmatter.description, "memory.description"));
  if (body.empty()) return std::unexpected(DomainError::EmptyField{"memory.body"});
  return Memory{std::move(frontmatter), std::move(body)};
}

MemoryIndexEntry Memory::index_entry() const {
  return MemoryIndexEntry{frontmatter.name, frontmatter.name.text(), frontmatter.description,
                          frontmatter.type};
}

std::vector<MemoryLink> Memory::outgoing_links() const {
  std::vector<MemoryLink> links;
  const std::string_view b = body;
  std::size_t at = 0;
  while ((at = b.find("[[", at)) != std::string_view::npos) {
    const std::size_t start = at + 2;
    const std::size_t close = b.find("]]", start);
    if (close == std::string_view::npos) break;
    const std::string_view text = b.substr(start, close - start);
    if (MemorySlug::is_valid(text))
      links.push_back(MemoryLink{*MemorySlug::create(std::string(text))});
    at = close + 2;
  }
  return links;
}

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<MemoryType>) {
  return json::names<MemoryType>({{MemoryType::User, "user"},
                                  {MemoryType::Feedback, "feedback"},
                                  {MemoryType::Project, "project"},
                                  {MemoryType::Reference, "reference"}});
}
KAVO_JSON_DEFINE(MemoryType)

std::string_view memory_type_name(MemoryType type) {
  return json::schema_of<MemoryType>.name_of(type);
}

std::optional<MemoryType> memory_type_from_name(std::string_view name) {
  constexpr auto& s = json::schema_of<MemoryType>;
  for (std::size_t i = 0; i < s.names.size(); ++i)
    if (s.names[i] == name) return s.values[i];
  return std::nullopt;
}

// ------------------------------------------------------------------ index

MemorySlug MemoryIndexItem::make_slug() const {
  auto made = MemorySlug::create(std::string(slug));
  KAVO_INVARIANT(made.has_value(), "a memory index item holds a valid slug");
  return std::move(*made);
}

MemoryIndexEntry MemoryIndexItem::entry() const {
  return MemoryIndexEntry{make_slug(), std::string(title), std::string(hook), type};
}

MemoryIndex MemoryIndex::of(std::span<const MemoryIndexEntry> entries) {
  std::size_t bytes = 0;
  for (const MemoryIndexEntry& e : entries)
    bytes += e.slug.text().size() + e.title.size() + e.hook.size();
  auto text = std::make_shared<std::string>();
  text->reserve(bytes);
  for (const MemoryIndexEntry& e : entries) *text += e.slug.text() + e.title + e.hook;
  std::vector<MemoryIndexItem> items;
  items.reserve(entries.size());
  std::string_view rest = *text;
  const auto take = [&](std::size_t n) {
    const std::string_view out = rest.substr(0, n);
    rest.remove_prefix(n);
    return out;
  };
  for (const MemoryIndexEntry& e : entries) {
    const std::string_view slug = take(e.slug.text().size());
    const std::string_view title = take(e.title.size());
    items.push_back({slug, title, take(e.hook.size()), e.type});
  }
  return MemoryIndex(std::move(text), std::move(items));
}

void MemoryIndex::truncate(std::size_t n) {
  if (n < items_.size()) items_.resize(n);
}

MemoryIndex MemoryIndex::pick(std::span<const std::size_t> positions) const {
  std::vector<MemoryIndexItem> out;
  out.reserve(positions.size());
  for (const std::size_t i : positions) {
    KAVO_INVARIANT(i < items_.size(), "a memory index position within the index");
    out.push_back(items_[i]);
  }
  return MemoryIndex(text_, std::move(out));
}

std::vector<MemoryIndexEntry> MemoryIndex::entries() const {
  std::vector<MemoryIndexEntry> out;
  out.reserve(items_.size());
  for (const MemoryIndexItem& item : items_) out.push_back(item.entry());
  return out;
}

}  // namespace kavo::domain
