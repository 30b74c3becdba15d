#include "application/testing/fake_memory_store.hpp"

namespace kavo::application::testing {

Result<domain::MemoryIndex, domain::MemoryError> FakeMemoryStore::read_index(
    const domain::ProjectPath&) {
  ++reads;
  if (fail) return std::unexpected(*fail);
  return domain::MemoryIndex::of(index);
}

}  // namespace kavo::application::testing
