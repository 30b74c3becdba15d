// The skills and templates panels: each body runs one use case the core
// holds. Skills resolve their project from the registry alone; templates
// belong to the user and name no project.
#include "backend/dto/knowledge.hpp"

#include "application/skill/usecases.hpp"
#include "application/template/usecases.hpp"
#include "backend/core/modules/skills.hpp"
#include "backend/core/modules/templates.hpp"
#include "backend/dto/agent_requests.hpp"
#include "backend/dto/workspace.hpp"
#include "backend/dto/workspace_requests.hpp"
#include "desktop/commands/bodies.hpp"
#include "desktop/commands/common.hpp"
#include "domain/agent/skill.hpp"

namespace kavo::desktop::commands {

namespace {

// The router checked the scope's words already.
domain::SkillScope scope_arg(const Call& call, std::size_t i) {
  const auto* tree = std::get_if<json::Value>(&call.args[i]);
  if (tree == nullptr) return domain::SkillScope::Project;
  return json::read_tree<domain::SkillScope>(*tree).value_or(domain::SkillScope::Project);
}

void register_skill_bodies(ipc::Router& router,
                           std::shared_ptr<backend::core::SkillsModule> skills) {
  router.set_body("list_skills", [skills](Call& call) -> BodyResult {
    const auto p = KAVO_TRY(resolve_project(workspace_of(call), text_arg(call, 0)));
    const dto::SkillListDto list =
        KAVO_TRY(skills->list_skills->execute({p.root.text(), scope_arg(call, 1)}));
    return answer(list);
  });
  router.set_body("create_skill", [skills](Call& call) -> BodyResult {
    auto r = KAVO_TRY(record_arg<dto::CreateSkillRequestDto>(call, 0));
    const auto p = KAVO_TRY(resolve_project(workspace_of(call), r.project_id));
    const dto::SkillDto made = KAVO_TRY(skills->create_skill->execute(
        {p.root.text(), std::move(r.name), std::move(r.content), std::nullopt, r.scope}));
    return answer(made);
  });
  router.set_body("update_skill", [skills](Call& call) -> BodyResult {
    auto r = KAVO_TRY(record_arg<dto::UpdateSkillRequestDto>(call, 0));
    const auto p = KAVO_TRY(resolve_project(workspace_of(call), r.project_id));
    const auto id = KAVO_TRY(dto::parse_skill_id(r.skill_id));
    const dto::SkillDto updated =
        KAVO_TRY(skills->update_skill->execute({p.root.text(), id, r.scope, std::move(r.content)}));
    return answer(updated);
  });
  router.set_body("delete_skill", [skills](Call& call) -> BodyResult {
    const auto p = KAVO_TRY(resolve_project(workspace_of(call), text_arg(call, 0)));
    const auto id = KAVO_TRY(dto::parse_skill_id(text_arg(call, 2)));
    KAVO_TRY(skills->delete_skill->execute({p.root.text(), id, scope_arg(call, 1)}));
    return answer_null();
  });
  router.set_body("assign_skill_to_agent", [skills](Call& call) -> BodyResult {
    const auto r = KAVO_TRY(record_arg<dto::AssignSkillRequestDto>(call, 0));
    const auto p = KAVO_TRY(resolve_project(workspace_of(call), r.project_id));
    const auto agent = KAVO_TRY(dto::parse_agent_id(r.agent_id));
    const auto skill = KAVO_TRY(dto::parse_skill_id(r.skill_id));
    KAVO_TRY(skills->assign_skill_to_agent->execute({p, agent, {skill, r.scope}}));
    return answer_null();
  });
  router.set_body("unassign_skill_from_agent", [skills](Call& call) -> BodyResult {
    const auto r = KAVO_TRY(record_arg<dto::UnassignSkillRequestDto>(call, 0));
    const auto p = KAVO_TRY(resolve_project(workspace_of(call), r.project_id));
    const auto agent = KAVO_TRY(dto::parse_agent_id(r.agent_id));
    const auto skill = KAVO_TRY(dto::parse_skill_id(r.skill_id));
    KAVO_TRY(skills->unassign_skill_from_agent->execute({p, agent, skill}));
    return answer_null();
  });
}

void register_template_bodies(ipc::Router& router,
                              std::shared_ptr<backend::core::TemplatesModule> templates) {
  router.set_body("list_templates", [templates](Call&) -> BodyResult {
    const dto::TemplateListDto list = KAVO_TRY(templates->list_templates->execute());
    return answer(list);
  });
  router.set_body("create_template", [templates](Call& call) -> BodyResult {
    const auto r = KAVO_TRY(record_arg<dto::CreateTemplateRequestDto>(call, 0));
    const dto::TemplateDto made =
        KAVO_TRY(templates->create_template->execute(KAVO_TRY(r.into_input())));
    return answer(made);
  });
  router.set_body("update_template", [templates](Call& call) -> BodyResult {
    const auto r = KAVO_TRY(record_arg<dto::UpdateTemplateRequestDto>(call, 0));
    const dto::TemplateDto updated =
        KAVO_TRY(templates->update_template->execute(KAVO_TRY(r.into_input())));
    return answer(updated);
  });
  router.set_body("delete_template", [templates](Call& call) -> BodyResult {
    const auto id = KAVO_TRY(dto::parse_template_id(text_arg(call, 0)));
    KAVO_TRY(templates->delete_template->execute(id));
    return answer_null();
  });
}

}  // namespace

void register_knowledge_bodies(ipc::Router& router, const Workspace& ws) {
  register_skill_bodies(router, ws.skills);
  register_template_bodies(router, ws.templates);
}

}  // namespace kavo::desktop::commands
