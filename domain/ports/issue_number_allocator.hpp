// Ticket numbers.
//
// May be shared by several threads; every operation blocks (run it on a worker
// thread). Where an operation takes a project root it works on that project's
// documents.
#pragma once

#include <cstdint>
#include <memory>

#include "base/result.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/issue_store_error.hpp"

namespace kavo::domain {

// The project's next ticket number, held for one creation: no other lease
// of the project is given while it lives, also across processes. The
// number is used up only by `use`; a lease dropped without it leaves the
// number to the next one.
class IssueNumberLease {
 public:
  virtual ~IssueNumberLease() = default;
  virtual std::uint64_t number() const = 0;
  virtual Result<void, IssueStoreError> use() = 0;
};

class IssueNumberAllocator {
 public:
  virtual ~IssueNumberAllocator() = default;
  virtual Result<std::unique_ptr<IssueNumberLease>, IssueStoreError> lease_next(
      const ProjectPath& root) = 0;

  // The next number, used up at once.
  Result<std::uint64_t, IssueStoreError> allocate_next(const ProjectPath& root) {
    auto lease = lease_next(root);
    if (!lease) return std::unexpected(std::move(lease.error()));
    if (auto used = (*lease)->use(); !used) return std::unexpected(std::move(used.error()));
    return (*lease)->number();
  }
};

}  // namespace kavo::domain
