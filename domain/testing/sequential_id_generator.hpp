// Identifiers in a known sequence, for use-case tests. Safe from several
// threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/uuid.hpp"
#include "domain/ports/id_generator.hpp"

namespace kavo::domain::testing {

// Version 4 UUIDs numbered from 1 in their last bytes, so that tests can
// name the ids they expect: nth(1) is the first one answered.
class SequentialIdGenerator : public IdGenerator {
 public:
  Uuid new_uuid() override { return nth(++issued_); }
  static Uuid nth(std::uint64_t n);

 private:
  std::atomic<std::uint64_t> issued_ = 0;
};

}  // namespace kavo::domain::testing
