// Fresh identifiers.
//
// Safe from any thread; every operation returns at once.
#pragma once

#include "base/uuid.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

class IdGenerator {
 public:
  virtual ~IdGenerator() = default;
  // A fresh random version 4 UUID.
  virtual Uuid new_uuid() = 0;
};

}  // namespace kavo::domain
