#include "application/skill/usecases.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "domain/agent/manifest.hpp"
#include "domain/events.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/id_generator.hpp"
#include "domain/ports/skill_store.hpp"

namespace kavo::application {

namespace {

// The global scope ignores the folder, so any text will do for it.
AppResult<domain::ProjectPath> root_of(std::string_view root, domain::SkillScope scope) {
  auto path = domain::ProjectPath::create(std::string(root));
  if (path) return std::move(*path);
  if (scope == domain::SkillScope::Global) return domain::ProjectPath{};
  return std::unexpected(invalid(path.error()));
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string_view scope_display(domain::SkillScope s) {
  return s == domain::SkillScope::Global ? "Global" : "Project";
}

// One locked edit of the agent's skills; `edit` answers whether it changed
// them. Publishes skillAssigned once the manifest is written.
AppResult<void> edit_agent_skills(domain::AgentContextStore& store, domain::EventBus& events,
                                  const domain::Project& project, domain::AgentId agent_id,
                                  domain::SkillId skill_id, bool assigned,
                                  const std::function<bool(domain::Agent&)>& edit) {
  std::optional<AppError> refused;
  const bool written = KAVO_TRY(store.update_manifest(project, [&](domain::AgentManifest& m) {
    auto entry = std::find_if(m.agents.begin(), m.agents.end(),
                              [&](const auto& e) { return e.agent_id == agent_id; });
    if (entry == m.agents.end()) {
      refused = AppError::NotFound{fmt::format("agent {}", agent_id.to_string())};
      return false;
    }
    auto agent = entry->to_agent();
    if (!agent) {
      refused = invalid(agent.error());
      return false;
    }
    if (!edit(*agent)) return false;
    std::vector<domain::ManifestEntry> entries = m.agents;
    entries[static_cast<std::size_t>(entry - m.agents.begin())] =
        domain::ManifestEntry::from_agent(*agent);
    auto next = m.with_agents(std::move(entries));
    if (!next) {
      refused = invalid(next.error());
      return false;
    }
    m = std::move(*next);
    return true;
  }));
  if (refused) return std::unexpected(std::move(*refused));
  if (written) events.publish(domain::DomainEvent::SkillAssigned{agent_id, skill_id, assigned});
  return {};
}

}  // namespace

AppResult<ListSkillsOutput> ListSkills::execute(const ListSkillsInput& input) {
  const auto root = KAVO_TRY(root_of(input.root, input.scope));
  return KAVO_TRY(ports_.store->list(input.scope, root));
}

AppResult<domain::Skill> CreateSkill::execute(const CreateSkillInput& input) {
  const auto id = domain::SkillId::from_uuid(ports_.ids->new_uuid());
  auto skill = domain::Skill::create(id, input.name, input.content_md, input.scope);
  if (!skill) return std::unexpected(invalid(skill.error()));
  domain::Skill described = std::move(*skill).with_description(input.description);
  const auto root = KAVO_TRY(root_of(input.root, input.scope));
  // The name test and the save are one step for every creator in the
  // process, or two creates of one name would both pass the test.
  static std::mutex creating;
  std::lock_guard lock(creating);
  const std::vector<domain::Skill> held = KAVO_TRY(ports_.store->list(input.scope, root));
  for (const domain::Skill& s : held)
    if (same_name(s.name, described.name))
      return std::unexpected(AppError::Invalid{fmt::format(
          "skill `{}` already exists in {} scope", described.name, scope_display(input.scope))});
  KAVO_TRY(ports_.store->save(described, root));
  return described;
}

AppResult<domain::Skill> UpdateSkill::execute(const UpdateSkillInput& input) {
  const auto root = KAVO_TRY(root_of(input.root, input.scope));
  const domain::Skill stored = KAVO_TRY(ports_.store->get(input.scope, root, input.skill_id));
  auto updated = stored.with_content(input.content_md);
  if (!updated) return std::unexpected(invalid(updated.error()));
  KAVO_TRY(ports_.store->save(*updated, root));
  return std::move(*updated);
}

AppResult<void> DeleteSkill::execute(const DeleteSkillInput& input) {
  const auto root = KAVO_TRY(root_of(input.root, input.scope));
  KAVO_TRY(ports_.store->delete_(input.scope, root, input.skill_id));
  return {};
}

AppResult<void> AssignSkillToAgent::execute(const AssignSkillToAgentInput& input) {
  return edit_agent_skills(*ports_.store, *ports_.events, input.project, input.agent_id,
                           input.skill.skill_id, true,
                           [&](domain::Agent& a) { return a.assign_skill(input.skill); });
}

AppResult<void> UnassignSkillFromAgent::execute(const UnassignSkillFromAgentInput& input) {
  return edit_agent_skills(*ports_.store, *ports_.events, input.project, input.agent_id,
                           input.skill_id, false,
                           [&](domain::Agent& a) { return a.unassign_skill(input.skill_id); });
}

AppResult<std::optional<domain::Skill>> ReadSkill::resolve_in(const ReadSkillInput& input,
                                                              domain::SkillScope scope) {
  const auto root = KAVO_TRY(root_of(input.root, scope));
  const std::vector<domain::Skill> skills = KAVO_TRY(ports_.store->list(scope, root));
  std::optional<domain::Skill> found;
  for (const auto& s : skills) {
    if (!same_name(s.name, input.name)) continue;
    if (found)
      return std::unexpected(AppError::Invalid{
          fmt::format("skill name `{}` is ambiguous in {} scope (several skills share it)",
                      input.name, scope_display(scope))});
    found = s;
  }
  return found;
}

AppResult<domain::Skill> ReadSkill::execute(const ReadSkillInput& input) {
  for (const auto scope : {domain::SkillScope::Project, domain::SkillScope::Global}) {
    auto found = KAVO_TRY(resolve_in(input, scope));
    if (found) return std::move(*found);
  }
  return std::unexpected(AppError::NotFound{fmt::format("skill `{}`", input.name)});
}

}  // namespace kavo::application
