// Ticket numbers.
//
// May be shared by several threads; every operation blocks (run it on a worker
// thread). Where an operation takes a project root it works on that project's
// documents.
#pragma once

#include <cstdint>

#include "base/result.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/issue_store_error.hpp"

namespace kavo::domain {

class IssueNumberAllocator {
 public:
  virtual ~IssueNumberAllocator() = default;
  // The project's next ticket number, under an exclusive lock that holds
  // across processes; a number is consumed even when no ticket follows.
  virtual Result<std::uint64_t, IssueStoreError> allocate_next(const ProjectPath& root) = 0;
};

}  // namespace kavo::domain
