#include "application/testing/fake_number_allocator.hpp"

#include <fmt/core.h>

#include "application/testing/one_shot.hpp"

namespace kavo::application::testing {

using domain::IssueStoreError;

namespace {

class Lease final : public domain::IssueNumberLease {
 public:
  Lease(std::mutex& leased, std::uint64_t& next, CallLog& log)
      : held_(leased), next_(next), log_(log), number_(next) {}
  std::uint64_t number() const override { return number_; }
  Result<void, IssueStoreError> use() override {
    log_.add(fmt::format("numbers.use #{}", number_));
    next_ = number_ + 1;
    return {};
  }

 private:
  std::lock_guard<std::mutex> held_;
  std::uint64_t& next_;
  CallLog& log_;
  std::uint64_t number_;
};

}  // namespace

Result<std::unique_ptr<domain::IssueNumberLease>, IssueStoreError> FakeNumberAllocator::lease_next(
    const domain::ProjectPath&) {
  log_->add("numbers.allocate");
  if (auto e = take(fail)) return std::unexpected(*e);
  return std::make_unique<Lease>(leased_, next, *log_);
}

}  // namespace kavo::application::testing
