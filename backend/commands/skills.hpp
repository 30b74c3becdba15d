// The skills of a project or of the user, named through a project either
// way, and the skills assigned to the project's agents.
#pragma once

#include "backend/commands/command.hpp"
#include "backend/commands/project.hpp"
#include "backend/dto/agent_requests.hpp"
#include "backend/dto/workspace.hpp"
#include "domain/agent/skill.hpp"

namespace kavo::backend::commands {

struct ListSkillsRequest {
  std::string project_id;
  domain::SkillScope scope = domain::SkillScope::Project;
  static constexpr auto named_args() {
    return std::tuple{named("projectId", &ListSkillsRequest::project_id),
                      named("scope", &ListSkillsRequest::scope)};
  }
};

struct DeleteSkillRequest {
  std::string project_id;
  domain::SkillScope scope = domain::SkillScope::Project;
  std::string skill_id;
  static constexpr auto named_args() {
    return std::tuple{named("projectId", &DeleteSkillRequest::project_id),
                      named("scope", &DeleteSkillRequest::scope),
                      named("skillId", &DeleteSkillRequest::skill_id)};
  }
};

extern const Command<ListSkillsRequest, dto::SkillListDto> kListSkills;
extern const Command<dto::CreateSkillRequestDto, dto::SkillDto> kCreateSkill;
extern const Command<dto::UpdateSkillRequestDto, dto::SkillDto> kUpdateSkill;
extern const Command<DeleteSkillRequest, Nothing> kDeleteSkill;
// The agent id is parsed, never looked up before the use case.
extern const Command<dto::AssignSkillRequestDto, Nothing> kAssignSkillToAgent;
extern const Command<dto::UnassignSkillRequestDto, Nothing> kUnassignSkillFromAgent;

template <class F>
void for_each_skill_command(F&& f) {
  f(kListSkills);
  f(kCreateSkill);
  f(kUpdateSkill);
  f(kDeleteSkill);
  f(kAssignSkillToAgent);
  f(kUnassignSkillFromAgent);
}

}  // namespace kavo::backend::commands
