// A project to hand to use cases in tests.
#pragma once

#include <string>

#include "domain/ids.hpp"
#include "domain/project.hpp"

namespace kavo::application::testing {

// A project whose root is `root` (absolute), named "p".
domain::Project project_at(std::string root,
                           domain::ProjectId id = domain::ProjectId::new_random());

}  // namespace kavo::application::testing
