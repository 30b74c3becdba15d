// Fixed ids and small helpers for the tests of agents, skills and templates.
#pragma once

#include <cstdint>
#include <string>

#include "base/uuid.hpp"
#include "domain/error.hpp"

namespace kavo::domain::testing {

// The id whose UUID ends in the byte `n`: 00000000-0000-0000-0000-0000000000nn.
template <class Id>
Id id_of(std::uint8_t n) {
  Uuid::Bytes b{};
  b[15] = n;
  return Id::from_uuid(Uuid(b));
}

// "" when accepted, else the error's message.
template <class R>
std::string refusal(const R& r) {
  return r ? std::string() : r.error().message();
}

}  // namespace kavo::domain::testing
