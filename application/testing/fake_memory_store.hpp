// A memory store that answers an index the test sets.
#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include "domain/memory/index.hpp"
#include "domain/memory/memory.hpp"
#include "domain/ports/memory_store.hpp"
#include "domain/project.hpp"

namespace kavo::application::testing {

class FakeMemoryStore final : public domain::MemoryStore {
 public:
  Result<std::vector<domain::Memory>, domain::MemoryError> list(
      const domain::ProjectPath&) override {
    return std::vector<domain::Memory>{};
  }
  Result<domain::Memory, domain::MemoryError> get(const domain::ProjectPath&,
                                                  const domain::MemorySlug&) override {
    return std::unexpected(domain::MemoryError::NotFound{});
  }
  Result<void, domain::MemoryError> save(const domain::ProjectPath&,
                                         const domain::Memory&) override {
    return {};
  }
  Result<void, domain::MemoryError> delete_(const domain::ProjectPath&,
                                            const domain::MemorySlug&) override {
    return {};
  }
  Result<domain::MemoryIndex, domain::MemoryError> read_index(const domain::ProjectPath&) override;
  Result<std::vector<domain::MemoryLink>, domain::MemoryError> resolve_links(
      const domain::ProjectPath&, const domain::MemorySlug&) override {
    return std::vector<domain::MemoryLink>{};
  }
  std::vector<domain::MemoryIndexEntry> index;
  std::optional<domain::MemoryError> fail;
  std::atomic<int> reads = 0;
};

}  // namespace kavo::application::testing
