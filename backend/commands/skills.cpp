#include "backend/commands/skills.hpp"

#include "application/skill/usecases.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/skills.hpp"

namespace kavo::backend::commands {

namespace {

}  // namespace

constinit const Command<ListSkillsRequest, dto::SkillListDto> kListSkills{
    "list_skills", Doors::Both, [](const BackendCore& core, ListSkillsRequest r) -> Out<dto::SkillListDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      return KAVO_TRY(core.skills->list_skills->execute({p.root.text(), r.scope}));
    }};

constinit const Command<dto::CreateSkillRequestDto, dto::SkillDto> kCreateSkill{
    "create_skill", Doors::Both,
    [](const BackendCore& core, dto::CreateSkillRequestDto r) -> Out<dto::SkillDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      return KAVO_TRY(core.skills->create_skill->execute(
          {p.root.text(), std::move(r.name), std::move(r.content), std::nullopt, r.scope}));
    }};

constinit const Command<dto::UpdateSkillRequestDto, dto::SkillDto> kUpdateSkill{
    "update_skill", Doors::Both,
    [](const BackendCore& core, dto::UpdateSkillRequestDto r) -> Out<dto::SkillDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const domain::SkillId skill = KAVO_TRY(dto::parse_skill_id(r.skill_id));
      return KAVO_TRY(core.skills->update_skill->execute({p.root.text(), skill, r.scope, std::move(r.content)}));
    }};

constinit const Command<DeleteSkillRequest, Nothing> kDeleteSkill{
    "delete_skill", Doors::Both, [](const BackendCore& core, DeleteSkillRequest r) -> Out<Nothing> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const domain::SkillId skill = KAVO_TRY(dto::parse_skill_id(r.skill_id));
      KAVO_TRY(core.skills->delete_skill->execute({p.root.text(), skill, r.scope}));
      return Nothing{};
    }};

constinit const Command<dto::AssignSkillRequestDto, Nothing> kAssignSkillToAgent{
    "assign_skill_to_agent", Doors::Both,
    [](const BackendCore& core, dto::AssignSkillRequestDto r) -> Out<Nothing> {
      auto [p, agent] = KAVO_TRY(named_agent(core, r.project_id, r.agent_id));
      const domain::SkillId skill = KAVO_TRY(dto::parse_skill_id(r.skill_id));
      KAVO_TRY(core.skills->assign_skill_to_agent->execute({std::move(p), agent, {skill, r.scope}}));
      return Nothing{};
    }};

constinit const Command<dto::UnassignSkillRequestDto, Nothing> kUnassignSkillFromAgent{
    "unassign_skill_from_agent", Doors::Both,
    [](const BackendCore& core, dto::UnassignSkillRequestDto r) -> Out<Nothing> {
      auto [p, agent] = KAVO_TRY(named_agent(core, r.project_id, r.agent_id));
      const domain::SkillId skill = KAVO_TRY(dto::parse_skill_id(r.skill_id));
      KAVO_TRY(core.skills->unassign_skill_from_agent->execute({std::move(p), agent, skill}));
      return Nothing{};
    }};

}  // namespace kavo::backend::commands
