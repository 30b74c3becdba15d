#include "backend/core/modules/skills.hpp"

#include "application/skill/usecases.hpp"

namespace kavo::backend::core {

SkillsModule::SkillsModule(const SharedPorts& p)
    : create_skill(std::make_shared<application::CreateSkill>(
          application::CreateSkillPorts{p.skill_store, p.ids})),
      update_skill(
          std::make_shared<application::UpdateSkill>(application::UpdateSkillPorts{p.skill_store})),
      list_skills(
          std::make_shared<application::ListSkills>(application::ListSkillsPorts{p.skill_store})),
      delete_skill(
          std::make_shared<application::DeleteSkill>(application::DeleteSkillPorts{p.skill_store})),
      assign_skill_to_agent(std::make_shared<application::AssignSkillToAgent>(
          application::AssignSkillToAgentPorts{p.agent_contexts, p.event_bus})),
      unassign_skill_from_agent(std::make_shared<application::UnassignSkillFromAgent>(
          application::UnassignSkillFromAgentPorts{p.agent_contexts, p.event_bus})) {}

}  // namespace kavo::backend::core
