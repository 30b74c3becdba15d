// The built-in reference profiles a user may pick, answered as the stored
// profiles are listed.
#pragma once

#include "application/agent/usecases.hpp"

namespace kavo::backend::core {

class ListReferenceProfiles {
 public:
  application::ListProfilesOutput execute() const;
};

}  // namespace kavo::backend::core
