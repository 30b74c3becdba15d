#include "application/model_server/servers.hpp"

#include "domain/ports/model_server_registry.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/profile/agent_profile.hpp"

namespace kavo::application {

AppResult<std::vector<domain::LocalModelServerConfig>> ListModelServers::execute() {
  return KAVO_TRY(registry_->list());
}

AppResult<void> DeleteModelServer::execute(domain::LocalModelServerId id) {
  const std::vector<domain::AgentProfile> profiles = KAVO_TRY(profiles_->list());
  for (const domain::AgentProfile& p : profiles)
    if (p.opencode && p.opencode->local_model_server_id == id)
      return std::unexpected(
          to_app_error(domain::ModelServerError::ModelServerInUse{id.to_string()}));
  KAVO_TRY(registry_->delete_(id));
  return {};
}

}  // namespace kavo::application
