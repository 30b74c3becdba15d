#include "application/testing/launch/fake_memory_store.hpp"

namespace kavo::application::testing {
inline namespace launch_fakes {

Result<domain::MemoryIndex, domain::MemoryError> FakeMemoryStore::read_index(
    const domain::ProjectPath&) {
  ++reads;
  if (fail) return std::unexpected(*fail);
  return domain::MemoryIndex::of(index);
}

}  // namespace launch_fakes
}  // namespace kavo::application::testing
