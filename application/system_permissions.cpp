#include "application/system_permissions.hpp"

#include "domain/ports/runtime_permission_probe.hpp"
#include "domain/ports/system_permission_store.hpp"
#include "domain/project.hpp"
#include "domain/work/conversation.hpp"

namespace kavo::application {

AppResult<domain::ProjectSystemPermissions> GetProjectSystemPermissions::execute(
    const domain::Project& project) {
  return KAVO_TRY(ports_.store->load_system_permissions(project));
}

AppResult<domain::ProjectSystemPermissions> UpdateProjectSystemPermissions::execute(
    const domain::Project& project, std::optional<domain::SystemPermissionSet> set) {
  domain::ProjectSystemPermissions saved;
  KAVO_TRY(
      ports_.store->update_system_permissions(project, [&](domain::ProjectSystemPermissions& doc) {
        doc.set_project_default(std::move(set));
        saved = doc;
        return true;
      }));
  return saved;
}

AppResult<domain::ProjectSystemPermissions> UpdateAgentSystemPermissions::execute(
    const domain::Project& project, domain::AgentId agent,
    std::optional<domain::SystemPermissionSet> set) {
  domain::ProjectSystemPermissions saved;
  KAVO_TRY(
      ports_.store->update_system_permissions(project, [&](domain::ProjectSystemPermissions& doc) {
        doc.set_agent_permissions(agent, std::move(set));
        saved = doc;
        return true;
      }));
  return saved;
}

AppResult<domain::ResolvedAgentSystemPermissions> ResolveAgentSystemPermissions::execute(
    const domain::Project& project, domain::AgentId agent) {
  const domain::ProjectSystemPermissions doc =
      KAVO_TRY(ports_.store->load_system_permissions(project));
  const domain::RuntimePermissionSnapshot snapshot =
      KAVO_TRY(ports_.probe->probe_runtime_permissions(project, agent));
  return domain::resolve_agent_system_permissions(doc, agent, snapshot);
}

}  // namespace kavo::application
