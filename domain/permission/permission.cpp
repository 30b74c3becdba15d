#include "domain/permission/permission.hpp"

#include <algorithm>
#include <utility>

#include "json/codec.hpp"

namespace kavo::domain {

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<Capability>) {
  return json::names<Capability>({{Capability::Read, "read"},
                                  {Capability::Write, "write"},
                                  {Capability::Delete, "delete"},
                                  {Capability::ExecuteBash, "executeBash"}});
}
KAVO_JSON_DEFINE(Capability)

constexpr auto json_schema(json::Tag<Effect>) {
  return json::names<Effect>({{Effect::Allow, "allow"}, {Effect::Deny, "deny"}});
}
KAVO_JSON_DEFINE(Effect)

constexpr auto json_schema(json::Tag<Posture>) {
  return json::names<Posture>(
      {{Posture::Ask, "ask"}, {Posture::Allow, "allow"}, {Posture::Deny, "deny"}});
}
KAVO_JSON_DEFINE(Posture)

std::string_view posture_name(Posture p) { return json::schema_of<Posture>.name_of(p); }

constexpr auto json_schema(json::Tag<ProjectorKey>) {
  return json::names<ProjectorKey>(
      {{ProjectorKey::Claude, "claude"}, {ProjectorKey::Codex, "codex"}});
}
KAVO_JSON_DEFINE(ProjectorKey)

constexpr auto json_schema(json::Tag<CommandExact>) {
  using R = CommandExact;
  return json::record<R>("CommandExact", json::required("value", &R::value));
}
KAVO_JSON_DEFINE(CommandExact)

constexpr auto json_schema(json::Tag<CommandPrefix>) {
  using R = CommandPrefix;
  return json::record<R>("CommandPrefix", json::required("value", &R::value));
}
KAVO_JSON_DEFINE(CommandPrefix)

constexpr auto json_schema(json::Tag<CommandGlob>) {
  using R = CommandGlob;
  return json::record<R>("CommandGlob", json::required("value", &R::value));
}
KAVO_JSON_DEFINE(CommandGlob)

constexpr auto json_schema(json::Tag<CommandMatcher>) {
  return json::internally_tagged<CommandMatcher>(
      "CommandMatcher", "kind", json::alternative<CommandExact>("exact"),
      json::alternative<CommandPrefix>("prefix"), json::alternative<CommandGlob>("glob"));
}
KAVO_JSON_DEFINE(CommandMatcher)

constexpr auto json_schema(json::Tag<CommandRule>) {
  using R = CommandRule;
  return json::record<R>("CommandRule", json::required("matcher", &R::matcher),
                         json::required("effect", &R::effect));
}
KAVO_JSON_DEFINE(CommandRule)

constexpr auto json_schema(json::Tag<PermissionRule>) {
  using R = PermissionRule;
  return json::record<R>("PermissionRule", json::required("capability", &R::capability),
                         json::required("effect", &R::effect), json::defaulted("paths", &R::paths),
                         json::defaulted("commands", &R::commands));
}
KAVO_JSON_DEFINE(PermissionRule)

constexpr auto json_schema(json::Tag<PermissionSet>) {
  using R = PermissionSet;
  return json::record<R>("PermissionSet", json::required("rules", &R::rules),
                         json::required("fallback", &R::fallback));
}
KAVO_JSON_DEFINE(PermissionSet)

constexpr auto json_schema(json::Tag<AgentPermissionOverride>) {
  using R = AgentPermissionOverride;
  return json::record<R>("AgentPermissionOverride", json::required("agentId", &R::agent_id),
                         json::required("permissions", &R::permissions));
}
KAVO_JSON_DEFINE(AgentPermissionOverride)

constexpr auto json_schema(json::Tag<EffectivePermissions>) {
  using R = EffectivePermissions;
  return json::record<R>("EffectivePermissions", json::required("rules", &R::rules),
                         json::required("fallback", &R::fallback));
}
KAVO_JSON_DEFINE(EffectivePermissions)

constexpr auto json_schema(json::Tag<ProjectPermissions>) {
  using R = ProjectPermissions;
  return json::record<R>("ProjectPermissions", json::required("version", &R::version),
                         json::optional("projectDefaults", &R::project_defaults, json::omit_absent),
                         json::defaulted("agents", &R::agents, json::omit_default));
}
KAVO_JSON_DEFINE(ProjectPermissions)

// ------------------------------------------------------------- setters

void ProjectPermissions::set_project_defaults(std::optional<PermissionSet> set) {
  project_defaults = std::move(set);
}

void ProjectPermissions::set_agent_permissions(AgentId agent, std::optional<PermissionSet> set) {
  std::erase_if(agents, [&](const AgentPermissionOverride& o) { return o.agent_id == agent; });
  if (set) agents.push_back({agent, std::move(*set)});
}

}  // namespace kavo::domain
