#include "desktop/commands/common.hpp"

#include "backend/core/backend_core.hpp"
#include "backend/core/modules/shared.hpp"
#include "domain/ports/project_store.hpp"

namespace kavo::desktop::commands {

dto::DtoResult<domain::Project> resolve_project(const backend::core::BackendCore& core,
                                                std::string_view project_id) {
  const domain::ProjectId id = KAVO_TRY(dto::parse_project_id(project_id));
  auto project = core.ports->project_store->load_project(id);
  if (!project)
    return std::unexpected(dto::ErrorDto::from(
        application::error_from(std::type_identity<application::AppError>(), project.error())));
  return std::move(*project);
}

}  // namespace kavo::desktop::commands
