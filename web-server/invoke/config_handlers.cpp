// The skill, template and profile commands. Skills name a project (global
// ones too); templates and profiles belong to the user and open none.
// Profiles travel in their stored form both ways, as the desktop's.

#include "application/agent/usecases.hpp"
#include "application/skill/usecases.hpp"
#include "application/template/usecases.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/configuration.hpp"
#include "backend/core/modules/reference_profiles.hpp"
#include "backend/core/modules/skills.hpp"
#include "backend/core/modules/templates.hpp"
#include "backend/dto/agent_requests.hpp"
#include "backend/dto/configuration.hpp"
#include "backend/dto/ids.hpp"
#include "backend/dto/knowledge.hpp"
#include "backend/dto/workspace.hpp"
#include "web-server/invoke/args.hpp"
#include "web-server/invoke/handlers.hpp"
#include "web-server/invoke/project.hpp"
#include "web-server/state.hpp"

namespace kavo::web_server {

namespace dto = backend::dto;

// Skills.

Outcome invoke_list_skills(const CommandArgs& args, const ServerCore& server) {
  const auto& core = core_of(server);
  const domain::Project p = KAVO_TRY(named_project(core, args, "list_skills"));
  const domain::SkillScope scope = KAVO_TRY(skill_scope_arg(args, "list_skills"));
  const dto::SkillListDto list = KAVO_TRY(core.skills->list_skills->execute({p.root.text(), scope}));
  return answer(list);
}

Outcome invoke_create_skill(const CommandArgs& args, const ServerCore& server) {
  const auto& core = core_of(server);
  auto [r, p] =
      KAVO_TRY(read_record_and_project<dto::CreateSkillRequestDto>("create_skill", args, core));
  const dto::SkillDto made = KAVO_TRY(core.skills->create_skill->execute(
      {p.root.text(), std::move(r.name), std::move(r.content), std::nullopt, r.scope}));
  return answer(made);
}

Outcome invoke_update_skill(const CommandArgs& args, const ServerCore& server) {
  const auto& core = core_of(server);
  auto [r, p] =
      KAVO_TRY(read_record_and_project<dto::UpdateSkillRequestDto>("update_skill", args, core));
  const domain::SkillId skill = KAVO_TRY(dto::parse_skill_id(r.skill_id));
  const dto::SkillDto updated = KAVO_TRY(
      core.skills->update_skill->execute({p.root.text(), skill, r.scope, std::move(r.content)}));
  return answer(updated);
}

// The scope is read and checked before the skill id is looked at.
Outcome invoke_delete_skill(const CommandArgs& args, const ServerCore& server) {
  const auto& core = core_of(server);
  const domain::Project p = KAVO_TRY(named_project(core, args, "delete_skill"));
  const domain::SkillScope scope = KAVO_TRY(skill_scope_arg(args, "delete_skill"));
  const std::string_view skill_text = KAVO_TRY(string_arg(args, "skillId", "delete_skill"));
  const domain::SkillId skill = KAVO_TRY(dto::parse_skill_id(skill_text));
  KAVO_TRY(core.skills->delete_skill->execute({p.root.text(), skill, scope}));
  return answer_null();
}

Outcome invoke_assign_skill_to_agent(const CommandArgs& args, const ServerCore& server) {
  const auto& core = core_of(server);
  auto [r, p] = KAVO_TRY(
      read_record_and_project<dto::AssignSkillRequestDto>("assign_skill_to_agent", args, core));
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(r.agent_id));
  const domain::SkillId skill = KAVO_TRY(dto::parse_skill_id(r.skill_id));
  KAVO_TRY(core.skills->assign_skill_to_agent->execute({std::move(p), agent, {skill, r.scope}}));
  return answer_null();
}

Outcome invoke_unassign_skill_from_agent(const CommandArgs& args, const ServerCore& server) {
  const auto& core = core_of(server);
  auto [r, p] = KAVO_TRY(read_record_and_project<dto::UnassignSkillRequestDto>(
      "unassign_skill_from_agent", args, core));
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(r.agent_id));
  const domain::SkillId skill = KAVO_TRY(dto::parse_skill_id(r.skill_id));
  KAVO_TRY(core.skills->unassign_skill_from_agent->execute({std::move(p), agent, skill}));
  return answer_null();
}

// Templates.

Outcome invoke_list_templates(const CommandArgs&, const ServerCore& server) {
  const dto::TemplateListDto list = KAVO_TRY(core_of(server).templates->list_templates->execute());
  return answer(list);
}

Outcome invoke_create_template(const CommandArgs& args, const ServerCore& server) {
  const auto r = KAVO_TRY(required_request<dto::CreateTemplateRequestDto>("create_template", args));
  const dto::TemplateDto made =
      KAVO_TRY(core_of(server).templates->create_template->execute(KAVO_TRY(r.into_input())));
  return answer(made);
}

Outcome invoke_update_template(const CommandArgs& args, const ServerCore& server) {
  const auto r = KAVO_TRY(required_request<dto::UpdateTemplateRequestDto>("update_template", args));
  const dto::TemplateDto updated =
      KAVO_TRY(core_of(server).templates->update_template->execute(KAVO_TRY(r.into_input())));
  return answer(updated);
}

Outcome invoke_delete_template(const CommandArgs& args, const ServerCore& server) {
  const std::string_view text = KAVO_TRY(string_arg(args, "templateId", "delete_template"));
  const domain::TemplateId id = KAVO_TRY(dto::parse_template_id(text));
  KAVO_TRY(core_of(server).templates->delete_template->execute(id));
  return answer_null();
}

// Profiles.

Outcome invoke_list_profiles(const CommandArgs&, const ServerCore& server) {
  return answer(dto::profile_list_dto(KAVO_TRY(core_of(server).configuration->list_profiles->execute())));
}

Outcome invoke_save_profile(const CommandArgs& args, const ServerCore& server) {
  auto r = KAVO_TRY(required_request<dto::SaveProfileRequestDto>("save_profile", args));
  const dto::ProfileDto saved =
      KAVO_TRY(core_of(server).configuration->save_profile->execute(std::move(r.profile)));
  return answer(saved);
}

Outcome invoke_delete_profile(const CommandArgs& args, const ServerCore& server) {
  const std::string_view text = KAVO_TRY(string_arg(args, "profileId", "delete_profile"));
  const domain::ProfileId id = KAVO_TRY(dto::parse_profile_id(text));
  KAVO_TRY(core_of(server).configuration->delete_profile->execute(id));
  return answer_null();
}

// The candidates' own commands run, under the core runtime's detection
// bounds: a paired device may run what the user's terminal could.
Outcome invoke_detect_profiles(const CommandArgs& args, const ServerCore& server) {
  auto r = KAVO_TRY(required_request<dto::DetectProfilesRequestDto>("detect_profiles", args));
  return answer(dto::detect_profiles_dto(
      KAVO_TRY(core_of(server).configuration->detect_profiles->execute(std::move(r.candidates)))));
}

Outcome invoke_configure_profiles(const CommandArgs& args, const ServerCore& server) {
  auto r = KAVO_TRY(required_request<dto::ConfigureProfilesRequestDto>("configure_profiles", args));
  return answer(dto::profile_list_dto(
      KAVO_TRY(core_of(server).configuration->configure_profiles->execute(std::move(r.profiles)))));
}

Outcome invoke_reference_profiles(const CommandArgs&, const ServerCore& server) {
  return answer(
      dto::profile_list_dto(core_of(server).configuration->list_reference_profiles->execute()));
}

// No record at all is a clone named after the seed with its settings.
Outcome invoke_clone_opencode_profile_from_seed(const CommandArgs& args,
                                                const ServerCore& server) {
  auto r = KAVO_TRY(optional_request<domain::CloneOpenCodeProfileFromSeedRequestDto>(args))
               .value_or(domain::CloneOpenCodeProfileFromSeedRequestDto{});
  const dto::ProfileDto made =
      KAVO_TRY(core_of(server).configuration->clone_opencode_profile_from_seed->execute(
          std::move(r.name), std::move(r.opencode)));
  return answer(made);
}

}  // namespace kavo::web_server
