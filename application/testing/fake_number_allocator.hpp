// Ticket numbers in sequence, one lease at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "application/testing/call_log.hpp"
#include "domain/ports/issue_number_allocator.hpp"
#include "domain/project.hpp"

namespace kavo::application::testing {

class FakeNumberAllocator final : public domain::IssueNumberAllocator {
 public:
  explicit FakeNumberAllocator(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  // Logs "numbers.allocate"; the lease's use logs "numbers.use #N".
  Result<std::unique_ptr<domain::IssueNumberLease>, domain::IssueStoreError> lease_next(
      const domain::ProjectPath& root) override;
  std::uint64_t next = 1;
  std::optional<domain::IssueStoreError> fail;

 private:
  std::shared_ptr<CallLog> log_;
  std::mutex leased_;
};

}  // namespace kavo::application::testing
