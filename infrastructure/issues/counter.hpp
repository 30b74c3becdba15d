// Ticket numbers per project from `.kavoi/tickets/counter.json`, leased
// under the lock file `counter.lock` so that no number is given twice,
// also between processes. A missing counter stands at 1. The counter never
// looks at the tickets themselves.
#pragma once

#include <string>

#include "domain/ports/issue_number_allocator.hpp"
#include "domain/project.hpp"

namespace kavo::infrastructure::issues {

inline constexpr std::string_view kCounterLockLabel = "issue number allocator";

class FsIssueNumberAllocator final : public domain::IssueNumberAllocator {
 public:
  // A counter that does not read, or reads 0, fails and stays as it is.
  Result<std::unique_ptr<domain::IssueNumberLease>, domain::IssueStoreError> lease_next(
      const domain::ProjectPath& root) override;
};

std::string counter_path(const domain::ProjectPath& root);
std::string counter_lock_path(const domain::ProjectPath& root);

}  // namespace kavo::infrastructure::issues
