// The agent manifest: a project's `agents.json`, one entry per agent and
// the agent designated as the project's orchestrator.
//
// Entries carry no guarantee; `ManifestEntry::to_agent` applies the rules
// of `Agent` when it converts one. A manifest read from the document is
// taken as stored: it may repeat a context path or designate an agent that
// is not listed. One built by `create`, `with_orchestrator` or
// `with_agents` has distinct context paths and designates a listed agent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/agent/agent.hpp"
#include "domain/agent/skill.hpp"
#include "domain/agent/template.hpp"
#include "domain/error.hpp"
#include "domain/ids.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

struct ManifestEntry {
  AgentId agent_id;
  std::string name;
  // The agent's context path.
  std::string md_path;
  ProfileId profile_id;
  std::optional<TemplateId> template_id;
  bool synchronized = false;
  std::optional<TemplateVersion> synced_template_version;
  std::vector<SkillRef> skills;

  static ManifestEntry from_agent(const Agent& agent);
  // A template origin needs both the template id and the version; with
  // either missing the agent is from scratch. Checked as `Agent::create`
  // checks; a repeated skill id keeps its first reference.
  DomainResult<Agent> to_agent() const;

  friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

struct AgentManifest {
  std::uint32_t version = 1;
  std::vector<ManifestEntry> agents;
  std::optional<AgentId> orchestrator;

  // A manifest without designation; refuses a repeated context path.
  static DomainResult<AgentManifest> create(std::uint32_t version,
                                            std::vector<ManifestEntry> agents);
  // Refuses a repeated context path, then a designation that names no entry.
  static DomainResult<AgentManifest> with_orchestrator(std::uint32_t version,
                                                       std::vector<ManifestEntry> agents,
                                                       std::optional<AgentId> orchestrator);

  // This manifest's version and designation over a new list of entries:
  // the designation is kept while its agent is still listed and dropped
  // when that agent is gone. What use cases rebuild a manifest with.
  DomainResult<AgentManifest> with_agents(std::vector<ManifestEntry> agents) const;

  // The designated agent (even one not listed), else the first entry's.
  std::optional<AgentId> orchestrator_designation() const;

  // Every entry converted in order; the first that fails fails the whole.
  DomainResult<std::vector<Agent>> to_agents() const;

  friend bool operator==(const AgentManifest&, const AgentManifest&) = default;
};

// The stored text of `agents.json`: pretty-printed and ended by a line feed.
std::string manifest_document(const AgentManifest& manifest);

KAVO_JSON_CODEC(ManifestEntry);
KAVO_JSON_CODEC(AgentManifest);

}  // namespace kavo::domain
