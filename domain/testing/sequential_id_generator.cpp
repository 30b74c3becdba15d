#include "domain/testing/sequential_id_generator.hpp"

namespace kavo::domain::testing {

Uuid SequentialIdGenerator::nth(std::uint64_t n) {
  Uuid::Bytes b{};
  for (int i = 0; i < 8; ++i) b[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  b[6] = 0x40;  // version 4
  b[8] = 0x80;  // RFC 4122 variant
  return Uuid(b);
}

}  // namespace kavo::domain::testing
