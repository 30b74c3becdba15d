// A command's project from its id, read afresh from the registry each
// time. It only reads: no per-project service starts, nothing is written
// or published, and nothing is kept for the next command.
#pragma once

#include <string_view>

#include "domain/project.hpp"
#include "web-server/invoke/args.hpp"

namespace kavo::backend::core {
class BackendCore;
}

namespace kavo::web_server {

// INVALID "invalid project id: {}" for a text that is no UUID (untrimmed);
// the open's error otherwise ("not found: store item" for an unknown id).
ArgResult<domain::Project> resolve_project_readonly(const backend::core::BackendCore& core,
                                                    std::string_view project_id);

}  // namespace kavo::web_server
