// The user's skills and the skills of each agent.
#pragma once

#include <memory>

#include "backend/core/modules/shared.hpp"

namespace kavo::application {
class AssignSkillToAgent;
class CreateSkill;
class DeleteSkill;
class ListSkills;
class UnassignSkillFromAgent;
class UpdateSkill;
}  // namespace kavo::application

namespace kavo::backend::core {

struct SkillsModule {
  explicit SkillsModule(const SharedPorts& ports);

  std::shared_ptr<application::CreateSkill> create_skill;
  std::shared_ptr<application::UpdateSkill> update_skill;
  std::shared_ptr<application::ListSkills> list_skills;
  std::shared_ptr<application::DeleteSkill> delete_skill;
  std::shared_ptr<application::AssignSkillToAgent> assign_skill_to_agent;
  std::shared_ptr<application::UnassignSkillFromAgent> unassign_skill_from_agent;
};

}  // namespace kavo::backend::core
