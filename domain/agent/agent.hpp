// The agents of a project's team: who an agent is, the context file that
// holds its standing instructions, the profile that drives it, where it came
// from, whether it follows its template, and the skills assigned to it.
//
// An `Agent` built by `create` (or converted from a manifest entry) has a
// non-blank name, a context path that stays under the project's `.kavoi/`
// folder, and is synchronized only when it comes from a template.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "domain/agent/skill.hpp"
#include "domain/agent/template.hpp"
#include "domain/error.hpp"
#include "domain/ids.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

// Written from scratch.
struct ScratchOrigin {
  friend bool operator==(const ScratchOrigin &, const ScratchOrigin &) = default;
};
// Created from a template, last synchronised with `synced_template_version`.
struct TemplateOrigin {
  TemplateId template_id;
  TemplateVersion synced_template_version = 0;
  friend bool operator==(const TemplateOrigin &, const TemplateOrigin &) = default;
};
using AgentOrigin = std::variant<ScratchOrigin, TemplateOrigin>;

struct Agent {
  AgentId id;
  std::string name;
  // Relative to the project's `.kavoi/` folder.
  std::string context_path;
  ProfileId profile_id;
  AgentOrigin origin;
  bool synchronized = false;
  // In the order of assignment; skill ids distinct.
  std::vector<SkillRef> skills;

  // Checks the name (EmptyField "agent.name"), the context path
  // (PathNotRelativeSafe) and that only a template origin is synchronized
  // (SyncRequiresTemplate), in that order. No skills.
  static DomainResult<Agent> create(AgentId id, std::string name, std::string context_path,
                                    ProfileId profile_id, AgentOrigin origin, bool synchronized);

  // The skill operations compare references by skill id alone.

  // This agent with `skills` in place of its own, keeping the first
  // reference of each skill id.
  Agent with_skills(std::vector<SkillRef> skills) &&;
  // Appends `skill` unless its id is assigned already; true when appended.
  bool assign_skill(SkillRef skill);
  // Removes every reference to `skill`; true when one was there.
  bool unassign_skill(SkillId skill);

  friend bool operator==(const Agent &, const Agent &) = default;
};

KAVO_JSON_CODEC(ScratchOrigin);
KAVO_JSON_CODEC(TemplateOrigin);
KAVO_JSON_CODEC(AgentOrigin);
KAVO_JSON_CODEC(Agent);

}  // namespace kavo::domain
