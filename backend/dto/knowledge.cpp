#include "backend/dto/knowledge.hpp"

namespace kavo::backend::dto {

MemoryDto memory_dto(const domain::Memory& note) {
  const auto& f = note.frontmatter;
  return {f.name.text(), f.description, f.type, note.body};
}

MemoryListDto memory_list_dto(std::span<const domain::Memory> notes) {
  MemoryListDto list;
  list.reserve(notes.size());
  for (const auto& n : notes) list.push_back(memory_dto(n));
  return list;
}

MemoryIndexDto memory_index_dto(std::span<const domain::MemoryIndexEntry> entries) {
  MemoryIndexDto list;
  list.reserve(entries.size());
  for (const auto& e : entries) list.push_back({e.slug.text(), e.title, e.hook, e.type});
  return list;
}

MemoryLinksDto memory_links_dto(std::span<const domain::MemorySlug> slugs) {
  MemoryLinksDto list;
  list.reserve(slugs.size());
  for (const auto& s : slugs) list.push_back(s.text());
  return list;
}

}  // namespace kavo::backend::dto
