#include "domain/agent/manifest.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "json/codec.hpp"
#include "json/json.hpp"

namespace kavo::domain {

ManifestEntry ManifestEntry::from_agent(const Agent& agent) {
  ManifestEntry e{agent.id, agent.name,         agent.context_path, agent.profile_id,
                  {},       agent.synchronized, std::nullopt,       agent.skills};
  if (const auto* t = std::get_if<TemplateOrigin>(&agent.origin)) {
    e.template_id = t->template_id;
    e.synced_template_version = t->synced_template_version;
  }
  return e;
}

DomainResult<Agent> ManifestEntry::to_agent() const {
  AgentOrigin origin = ScratchOrigin{};
  if (template_id && synced_template_version)
    origin = TemplateOrigin{*template_id, *synced_template_version};
  Agent agent = KAVO_TRY(Agent::create(agent_id, name, md_path, profile_id, origin, synchronized));
  return std::move(agent).with_skills(skills);
}

DomainResult<AgentManifest> AgentManifest::create(std::uint32_t version,
                                                  std::vector<ManifestEntry> agents) {
  return with_orchestrator(version, std::move(agents), std::nullopt);
}

DomainResult<AgentManifest> AgentManifest::with_orchestrator(std::uint32_t version,
                                                             std::vector<ManifestEntry> agents,
                                                             std::optional<AgentId> orchestrator) {
  std::unordered_set<std::string_view> paths;
  paths.reserve(agents.size());
  for (const ManifestEntry& e : agents)
    if (!paths.insert(e.md_path).second)
      return std::unexpected(
          DomainError::InconsistentManifest{fmt::format("duplicate md_path `{}`", e.md_path)});
  const auto listed = [&](AgentId id) {
    return std::any_of(agents.begin(), agents.end(),
                       [&](const ManifestEntry& e) { return e.agent_id == id; });
  };
  if (orchestrator && !listed(*orchestrator))
    return std::unexpected(DomainError::InconsistentManifest{
        fmt::format("designated orchestrator `{}` is not a known agent", *orchestrator)});
  return AgentManifest{version, std::move(agents), orchestrator};
}

DomainResult<AgentManifest> AgentManifest::with_agents(std::vector<ManifestEntry> agents) const {
  std::optional<AgentId> kept = orchestrator;
  if (kept && std::none_of(agents.begin(), agents.end(),
                           [&](const ManifestEntry& e) { return e.agent_id == *kept; }))
    kept.reset();
  return with_orchestrator(version, std::move(agents), kept);
}

std::optional<AgentId> AgentManifest::orchestrator_designation() const {
  if (orchestrator) return orchestrator;
  if (!agents.empty()) return agents.front().agent_id;
  return std::nullopt;
}

DomainResult<std::vector<Agent>> AgentManifest::to_agents() const {
  std::vector<Agent> out;
  out.reserve(agents.size());
  for (const ManifestEntry& e : agents) out.push_back(KAVO_TRY(e.to_agent()));
  return out;
}

std::string manifest_document(const AgentManifest& manifest) {
  std::string text = json::write(manifest);
  text += '\n';
  return text;
}

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<ManifestEntry>) {
  using R = ManifestEntry;
  return json::record<R>(
      "ManifestEntry", json::required("agentId", &R::agent_id), json::required("name", &R::name),
      json::required("mdPath", &R::md_path), json::required("profileId", &R::profile_id),
      json::optional("templateId", &R::template_id, json::omit_absent),
      json::required("synchronized", &R::synchronized),
      json::optional("syncedTemplateVersion", &R::synced_template_version, json::omit_absent),
      json::defaulted("skills", &R::skills, json::omit_default));
}
KAVO_JSON_DEFINE(ManifestEntry)

constexpr auto json_schema(json::Tag<AgentManifest>) {
  using R = AgentManifest;
  return json::record<R>("AgentManifest", json::required("version", &R::version),
                         json::required("agents", &R::agents),
                         json::optional("orchestrator", &R::orchestrator, json::omit_absent));
}
KAVO_JSON_DEFINE(AgentManifest)

}  // namespace kavo::domain
