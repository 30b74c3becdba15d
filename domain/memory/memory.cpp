#include "domain/memory/memory.hpp"

#include <algorithm>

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

}  // namespace kavo::domain
