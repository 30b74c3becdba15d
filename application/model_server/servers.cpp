#include "application/model_server/servers.hpp"

#include "domain/ports/model_server_registry.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/profile/agent_profile.hpp"

namespace kavo::application {

AppResult<std::vector<domain::LocalModelServerConfig>> ListModelServers::execute() {
  return KAVO_TRY(ports_.registry->list());
}

AppResult<domain::LocalModelServerConfig> SaveModelServer::execute(
    domain::LocalModelServerConfig config) {
  KAVO_TRY(ports_.registry->save(config));
  return config;
}

AppResult<void> DeleteModelServer::execute(domain::LocalModelServerId id) {
  const std::vector<domain::AgentProfile> profiles = KAVO_TRY(ports_.profiles->list());
  for (const domain::AgentProfile& p : profiles)
    if (p.opencode && p.opencode->local_model_server_id == id)
      return std::unexpected(
          to_app_error(domain::ModelServerError::ModelServerInUse{id.to_string()}));
  KAVO_TRY(ports_.registry->delete_(id));
  return {};
}

}  // namespace kavo::application
