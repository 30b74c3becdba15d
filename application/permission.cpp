#include "application/permission.hpp"

#include "domain/ports/permission_store.hpp"
#include "domain/project.hpp"
#include "domain/work/conversation.hpp"

namespace kavo::application {

AppResult<domain::ProjectPermissions> GetProjectPermissions::execute(
    const domain::Project& project) {
  return KAVO_TRY(ports_.store->load_permissions(project));
}

AppResult<domain::ProjectPermissions> UpdateProjectPermissions::execute(
    const domain::Project& project, std::optional<domain::PermissionSet> set) {
  domain::ProjectPermissions saved;
  KAVO_TRY(ports_.store->update_permissions(project, [&](domain::ProjectPermissions& doc) {
    doc.set_project_defaults(std::move(set));
    saved = doc;
    return true;
  }));
  return saved;
}

AppResult<domain::ProjectPermissions> UpdateAgentPermissions::execute(
    const domain::Project& project, domain::AgentId agent,
    std::optional<domain::PermissionSet> set) {
  domain::ProjectPermissions saved;
  KAVO_TRY(ports_.store->update_permissions(project, [&](domain::ProjectPermissions& doc) {
    doc.set_agent_permissions(agent, std::move(set));
    saved = doc;
    return true;
  }));
  return saved;
}

AppResult<std::optional<domain::EffectivePermissions>> ResolveAgentPermissions::execute(
    const domain::Project& project, domain::AgentId agent) {
  const domain::ProjectPermissions doc = KAVO_TRY(ports_.store->load_permissions(project));
  return doc.resolve_for(agent);
}

}  // namespace kavo::application
