// Fresh random identifiers as the IdGenerator port.
#pragma once

#include "domain/ports/id_generator.hpp"

namespace kavo::infrastructure {

class UuidGenerator final : public domain::IdGenerator {
 public:
  Uuid new_uuid() override { return Uuid::new_v4(); }
};

}  // namespace kavo::infrastructure
