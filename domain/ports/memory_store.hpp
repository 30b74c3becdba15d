// Memory notes and their index.
//
// May be shared by several threads; every operation blocks (run it on a worker
// thread). Where an operation takes a project root it works on that project's
// documents.
#pragma once

#include <vector>

#include "base/result.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/memory_error.hpp"

namespace kavo::domain {

class MemoryIndex;

class MemoryStore {
 public:
  virtual ~MemoryStore() = default;
  // The notes of the index, in index order.
  virtual Result<std::vector<Memory>, MemoryError> list(const ProjectPath& root) = 0;
  virtual Result<Memory, MemoryError> get(const ProjectPath& root, const MemorySlug& slug) = 0;
  // Writes the note and replaces (or adds) its index entry.
  virtual Result<void, MemoryError> save(const ProjectPath& root, const Memory& memory) = 0;
  // Removes the index entry; `NotFound`, writing nothing, when it is absent.
  virtual Result<void, MemoryError> delete_(const ProjectPath& root, const MemorySlug& slug) = 0;
  // The index's entries in line order (domain/memory/index.hpp); a project
  // without an index has none.
  virtual Result<MemoryIndex, MemoryError> read_index(const ProjectPath& root) = 0;
  // The note's outgoing links, each checked against the indexed slugs.
  virtual Result<std::vector<MemoryLink>, MemoryError> resolve_links(const ProjectPath& root,
                                                                     const MemorySlug& slug) = 0;
};

}  // namespace kavo::domain
