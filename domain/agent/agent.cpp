#include "domain/agent/agent.hpp"

#include <algorithm>
#include <utility>

#include "domain/validation.hpp"
#include "json/codec.hpp"

namespace kavo::domain {

namespace {

bool holds(const std::vector<SkillRef>& skills, SkillId id) {
  return std::any_of(skills.begin(), skills.end(),
                     [&](const SkillRef& s) { return s.skill_id == id; });
}

}  // namespace

DomainResult<Agent> Agent::create(AgentId id, std::string name, std::string context_path,
                                  ProfileId profile_id, AgentOrigin origin, bool synchronized) {
  KAVO_TRY(validation::non_empty(name, "agent.name"));
  KAVO_TRY(validation::relative_safe(context_path));
  if (synchronized && std::holds_alternative<ScratchOrigin>(origin))
    return std::unexpected(DomainError::SyncRequiresTemplate{});
  return Agent{id,         std::move(name),   std::move(context_path),
               profile_id, std::move(origin), synchronized,
               {}};
}

Agent Agent::with_skills(std::vector<SkillRef> new_skills) && {
  skills.clear();
  for (const SkillRef& s : new_skills)
    if (!holds(skills, s.skill_id)) skills.push_back(s);
  return std::move(*this);
}

bool Agent::assign_skill(SkillRef skill) {
  if (holds(skills, skill.skill_id)) return false;
  skills.push_back(skill);
  return true;
}

bool Agent::unassign_skill(SkillId skill) {
  return std::erase_if(skills, [&](const SkillRef& s) { return s.skill_id == skill; }) > 0;
}

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<ScratchOrigin>) {
  return json::record<ScratchOrigin>("variant AgentOrigin::Scratch");
}
KAVO_JSON_DEFINE(ScratchOrigin)

constexpr auto json_schema(json::Tag<TemplateOrigin>) {
  using R = TemplateOrigin;
  return json::record<R>("variant AgentOrigin::FromTemplate",
                         json::required("templateId", &R::template_id),
                         json::required("syncedTemplateVersion", &R::synced_template_version));
}
KAVO_JSON_DEFINE(TemplateOrigin)

constexpr auto json_schema(json::Tag<AgentOrigin>) {
  return json::internally_tagged<AgentOrigin>("AgentOrigin", "type",
                                              json::alternative<ScratchOrigin>("scratch"),
                                              json::alternative<TemplateOrigin>("fromTemplate"));
}
KAVO_JSON_DEFINE(AgentOrigin)

constexpr auto json_schema(json::Tag<Agent>) {
  using R = Agent;
  return json::record<R>(
      "Agent", json::required("id", &R::id), json::required("name", &R::name),
      json::required("contextPath", &R::context_path), json::required("profileId", &R::profile_id),
      json::required("origin", &R::origin), json::required("synchronized", &R::synchronized),
      json::required("skills", &R::skills));
}
KAVO_JSON_DEFINE(Agent)

}  // namespace kavo::domain
