#include "application/testing/fake_number_allocator.hpp"

#include "application/testing/one_shot.hpp"

namespace kavo::application::testing {

using domain::IssueStoreError;

Result<std::uint64_t, IssueStoreError> FakeNumberAllocator::allocate_next(
    const domain::ProjectPath&) {
  log_->add("numbers.allocate");
  if (auto e = take(fail)) return std::unexpected(*e);
  return next++;
}

}  // namespace kavo::application::testing
