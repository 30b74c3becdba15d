#include "web-server/invoke/project.hpp"

#include "backend/commands/project.hpp"

namespace kavo::web_server {

ArgResult<domain::Project> resolve_project_readonly(const backend::core::BackendCore& core,
                                                    std::string_view project_id) {
  return backend::commands::named_project(core, project_id);
}

}  // namespace kavo::web_server
