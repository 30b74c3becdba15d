#include "backend/core/modules/skills.hpp"

#include "application/skill/usecases.hpp"

namespace kavo::backend::core {

SkillsModule::SkillsModule(const SharedPorts& p)
    : create_skill(std::make_shared<application::CreateSkill>(p.skill_store, p.ids)),
      update_skill(std::make_shared<application::UpdateSkill>(p.skill_store)),
      list_skills(std::make_shared<application::ListSkills>(p.skill_store)),
      delete_skill(std::make_shared<application::DeleteSkill>(p.skill_store)),
      assign_skill_to_agent(
          std::make_shared<application::AssignSkillToAgent>(p.agent_contexts, p.event_bus)),
      unassign_skill_from_agent(
          std::make_shared<application::UnassignSkillFromAgent>(p.agent_contexts, p.event_bus)) {}

}  // namespace kavo::backend::core
