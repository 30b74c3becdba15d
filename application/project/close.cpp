#include "application/project/close.hpp"

#include "domain/ports/project_store.hpp"

namespace kavo::application {

AppResult<domain::ProjectId> CloseProject::execute(const CloseProjectInput& input) {
  if (input.workspace) KAVO_TRY(ports_.projects->save_workspace(*input.workspace));
  return input.project_id;
}

}  // namespace kavo::application
