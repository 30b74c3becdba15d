// The project a command's request names, by its id: opened through the
// projects module as both doors open it.
#pragma once

#include <string_view>

#include "backend/dto/ids.hpp"
#include "domain/project.hpp"

namespace kavo::backend::core {
class BackendCore;
}

namespace kavo::backend::commands {

// INVALID "invalid project id: {}" for a text that is no UUID; the open's
// error otherwise ("not found: store item" for an unknown id).
dto::DtoResult<domain::Project> named_project(const core::BackendCore& core,
                                              std::string_view project_id);

}  // namespace kavo::backend::commands
