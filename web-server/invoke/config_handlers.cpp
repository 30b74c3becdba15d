// The clone of the seeded OpenCode profile: the remote door takes no
// record at all, where the window requires one.

#include "application/agent/usecases.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/configuration.hpp"
#include "backend/dto/profile_requests.hpp"
#include "backend/dto/workspace.hpp"
#include "web-server/invoke/args.hpp"
#include "web-server/invoke/handlers.hpp"
#include "web-server/state.hpp"

namespace kavo::web_server {

namespace dto = backend::dto;

// No record at all is a clone named after the seed with its settings.
Outcome invoke_clone_opencode_profile_from_seed(const CommandArgs& args,
                                                const ServerCore& server) {
  auto r = KAVO_TRY(optional_request<dto::CloneOpenCodeProfileFromSeedRequestDto>(args))
               .value_or(dto::CloneOpenCodeProfileFromSeedRequestDto{});
  const dto::ProfileDto made =
      KAVO_TRY(core_of(server).configuration->clone_opencode_profile_from_seed->execute(
          std::move(r.name), std::move(r.opencode)));
  return answer(made);
}

}  // namespace kavo::web_server
