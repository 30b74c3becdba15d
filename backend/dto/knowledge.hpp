// The wire form of the memory use cases' outputs, shared by both doors.
#pragma once

#include <span>
#include <vector>

#include "backend/dto/workspace.hpp"
#include "domain/memory/memory.hpp"

namespace kavo::backend::dto {

// The note under its slug, with its description, type and body.
MemoryDto memory_dto(const domain::Memory& note);
MemoryListDto memory_list_dto(std::span<const domain::Memory> notes);
// Index entries in the order given.
MemoryIndexDto memory_index_dto(std::span<const domain::MemoryIndexEntry> entries);
MemoryLinksDto memory_links_dto(std::span<const domain::MemorySlug> slugs);

}  // namespace kavo::backend::dto
