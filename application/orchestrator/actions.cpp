// The orchestrator's commands other than the ask and the reply: launching,
// stopping, re-contexting and listing agents; skills; context and memory;
// work state; background commands.
#include "application/orchestrator/actions.hpp"

#include <fmt/core.h>

#include <map>
#include <mutex>

#include "application/agent/lifecycle.hpp"
#include "application/agent/lifecycle/launch_agent.hpp"
#include "application/background.hpp"
#include "application/orchestrator/context_guard.hpp"
#include "application/orchestrator/service.hpp"
#include "application/skill/usecases.hpp"
#include "application/terminal/registry.hpp"
#include "application/terminal/usecases.hpp"
#include "application/workstate/live.hpp"
#include "domain/ports/exit_status.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/work/background_task.hpp"
#include "json/json.hpp"
#include "json/writer.hpp"

namespace kavo::application {

namespace {

using C = domain::OrchestratorCommand;

constexpr std::uint16_t kLaunchRows = 24;
constexpr std::uint16_t kLaunchCols = 80;

OrchestratorOutcome outcome_text(std::string text) { return OrchestratorOutcome{std::move(text), {}}; }

// One lock per project around the name lookup and the creation of a
// missing agent, so that two runs of one new name create one agent.
std::shared_ptr<std::mutex> creation_lock(domain::ProjectId project) {
  static std::mutex mutex;
  static std::map<domain::ProjectId, std::shared_ptr<std::mutex>> locks;
  const std::lock_guard lock(mutex);
  auto& slot = locks[project];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

std::string_view scope_name(domain::SkillScope scope) {
  return scope == domain::SkillScope::Global ? "Global" : "Project";
}

}  // namespace

AppResult<OrchestratorOutcome> OrchestratorService::handle_agent_run(const domain::Project& project,
                                                                     C::AgentRun command) {
  domain::AgentId agent;
  {
    const std::shared_ptr<std::mutex> lock = creation_lock(project.id);
    const std::lock_guard creating(*lock);
    const std::optional<domain::AgentId> found =
        KAVO_TRY(find_agent_id_by_name(project, command.target));
    if (found) {
      agent = *found;
    } else {
      if (!command.profile)
        return std::unexpected(AppError::Invalid{"profile is required to create an agent"});
      const domain::ProfileId profile = KAVO_TRY(resolve_profile(*profiles, *command.profile));
      const domain::Agent created =
          KAVO_TRY(create_agent_from_scratch->execute(CreateAgentFromScratchInput{
              project, command.target, command.prompt.value_or(std::string()), profile}));
      agent = created.id;
    }
  }

  const auto* visible = std::get_if<domain::VisibleLaunch>(&command.visibility);
  if (const auto session = terminal_sessions->session_for_agent_in_project(project.id, agent)) {
    if (!visible)
      return outcome_text(fmt::format("agent {} already running in background", command.target));
    const std::optional<domain::NodeId> shown =
        terminal_sessions->node_for_agent_in_project(project.id, agent);
    if (!shown) return std::unexpected(AppError::AgentAlreadyRunning{agent, visible->cell});
    if (*shown != visible->cell)
      return std::unexpected(AppError::AgentAlreadyRunning{agent, *shown});
    if (!terminal_sessions->rebind_agent_node_in_project(project.id, agent, visible->cell))
      return std::unexpected(AppError::NotFound{
          fmt::format("running session {} for agent {}", *session, command.target)});
    return outcome_text(fmt::format("attached agent {} to cell {}", command.target, visible->cell));
  }

  LaunchAgentInput input;
  input.project = project;
  input.agent_id = agent;
  input.node_id = visible ? std::optional(visible->cell) : std::nullopt;
  input.rows = kLaunchRows;
  input.cols = kLaunchCols;
  (void)KAVO_TRY(launch_agent->execute(std::move(input)));
  if (visible)
    return outcome_text(fmt::format("launched agent {} in cell {}", command.target, visible->cell));
  return outcome_text(fmt::format("launched agent {} in background", command.target));
}

AppResult<OrchestratorOutcome> OrchestratorService::handle_agent_stop(
    const domain::Project& project, C::AgentStop command) {
  const std::optional<domain::AgentId> agent =
      KAVO_TRY(find_agent_id_by_name(project, command.target));
  if (!agent) return std::unexpected(AppError::NotFound{fmt::format("agent {}", command.target)});
  const auto session = terminal_sessions->session_for_agent_in_project(project.id, *agent);
  if (!session)
    return std::unexpected(
        AppError::NotFound{fmt::format("running session for agent {}", command.target)});
  KAVO_TRY(close_terminal->execute(*session));
  return outcome_text(fmt::format("stopped agent {}", command.target));
}

AppResult<OrchestratorOutcome> OrchestratorService::handle_agent_update_context(
    const domain::Project& project, C::AgentUpdateContext command) {
  const std::optional<domain::AgentId> agent =
      KAVO_TRY(find_agent_id_by_name(project, command.target));
  if (!agent) return std::unexpected(AppError::NotFound{fmt::format("agent {}", command.target)});
  KAVO_TRY(update_agent_context->execute(
      UpdateAgentContextInput{project, std::move(command.context), *agent}));
  return outcome_text(fmt::format("updated context for agent {}", command.target));
}

AppResult<OrchestratorOutcome> OrchestratorService::handle_agent_list(
    const domain::Project& project, C::AgentList) {
  const ListAgentsOutput agents = KAVO_TRY(list_agents->execute(project));
  std::string listing;
  listing.reserve(128);
  listing = json::write_compact(agents);
  return OrchestratorOutcome{fmt::format("listed {} agent(s)", agents.size()), std::move(listing)};
}

AppResult<OrchestratorOutcome> OrchestratorService::handle_skill_create(
    const domain::Project& project, C::SkillCreate command) {
  const domain::Skill skill = KAVO_TRY(create_skill->execute(
      CreateSkillInput{project.root.text(), std::move(command.name), std::move(command.text),
                       std::nullopt, command.scope}));
  return outcome_text(fmt::format("created skill {} ({})", skill.name, scope_name(skill.scope)));
}

AppResult<OrchestratorOutcome> OrchestratorService::handle_skill_read(
    const domain::Project& project, C::SkillRead command) {
  if (!read_skill)
    return std::unexpected(AppError::Invalid{"the kavo_skill_read tool is not configured"});
  const ReadSkillInput input{command.name, project.root.text()};
  std::optional<domain::Skill> skill =
      KAVO_TRY(read_skill->resolve_in(input, domain::SkillScope::Project));
  if (!skill) skill = KAVO_TRY(read_skill->resolve_in(input, domain::SkillScope::Global));
  if (!skill) return std::unexpected(AppError::NotFound{fmt::format("skill `{}`", command.name)});
  return OrchestratorOutcome{fmt::format("read skill {}", command.name),
                             std::move(skill->content_md)};
}

AppResult<OrchestratorOutcome> OrchestratorService::handle_context_read(
    const domain::Project& project, C::ContextRead command) {
  const ContextGuardUseCases guarded = KAVO_TRY(require_context_guard());
  std::string text =
      KAVO_TRY(guarded.read_context->execute(project, command.requester, command.target));
  return OrchestratorOutcome{fmt::format("read {} context", command.target.value_or("project")),
                             std::move(text)};
}

AppResult<OrchestratorOutcome> OrchestratorService::handle_context_propose(
    const domain::Project& project, C::ContextPropose command) {
  const ContextGuardUseCases guarded = KAVO_TRY(require_context_guard());
  const std::optional<std::string> filed = KAVO_TRY(guarded.propose_context->execute(
      project, command.requester, command.target, command.content));
  if (filed) return outcome_text(fmt::format("filed proposal for project context at {}", *filed));
  return outcome_text(fmt::format("wrote {} context", command.target.value_or("project")));
}

AppResult<OrchestratorOutcome> OrchestratorService::handle_memory_read(
    const domain::Project& project, C::MemoryRead command) {
  const ContextGuardUseCases guarded = KAVO_TRY(require_context_guard());
  std::string text =
      KAVO_TRY(guarded.read_memory->execute(project, command.requester, command.slug));
  return OrchestratorOutcome{fmt::format("read memory {}", command.slug.value_or("index")),
                             std::move(text)};
}

AppResult<OrchestratorOutcome> OrchestratorService::handle_memory_write(
    const domain::Project& project, C::MemoryWrite command) {
  const ContextGuardUseCases guarded = KAVO_TRY(require_context_guard());
  KAVO_TRY(guarded.write_memory->execute(project, command.requester, command.slug,
                                         std::move(command.content)));
  return outcome_text(fmt::format("wrote memory {}", command.slug));
}

AppResult<OrchestratorOutcome> OrchestratorService::handle_workstate_read(
    const domain::Project& project, C::WorkstateRead) {
  const std::shared_ptr<GetLiveStateLean> lean =
      live_state_read ? live_state_read->live_state_lean_for(project.root.text()) : nullptr;
  if (!lean) return std::unexpected(AppError::Invalid{"kavo_workstate_read not configured"});
  const LeanLiveState entries = KAVO_TRY(lean->execute());
  const ListAgentsOutput agents = KAVO_TRY(list_agents->execute(project));
  std::map<domain::AgentId, std::string> names;
  for (const domain::Agent& agent : agents) names.emplace(agent.id, agent.name);
  json::Array rows;
  for (const LeanLiveEntry& entry : entries)
    if (auto row = workstate_row(entry, names)) rows.push_back(std::move(*row));
  const std::size_t count = rows.size();
  std::string listing;
  listing.reserve(128);
  listing = json::write_sorted(json::Value(std::move(rows)));
  return OrchestratorOutcome{fmt::format("read work-state ({} agent rows)", count),
                             std::move(listing)};
}

AppResult<OrchestratorOutcome> OrchestratorService::handle_workstate_set(
    const domain::Project& project, C::WorkstateSet command) {
  const std::shared_ptr<UpdateLiveState> update =
      live_state ? live_state->live_state_for(project.root.text()) : nullptr;
  if (!update) return std::unexpected(AppError::Invalid{"kavo_workstate_set not configured"});
  KAVO_TRY(update->execute(command.requester, command.intent.value_or(std::string()),
                           command.status, command.ticket, std::move(command.progress),
                           command.last_delegation));
  return outcome_text(fmt::format("set work-state for agent {}", command.requester));
}

AppResult<OrchestratorOutcome> OrchestratorService::handle_background_run(
    const domain::Project& project, C::BackgroundRun command) {
  if (!spawn_background_command)
    return std::unexpected(AppError::Invalid{"background command runner is not configured"});
  const domain::ProjectPath cwd =
      KAVO_TRY(resolve_background_cwd(project.root.text(), std::move(command.cwd)));
  domain::SpawnSpec spec;
  spec.program = std::move(command.command);
  spec.args = std::move(command.args);
  spec.cwd = cwd.text();
  // The command runs confined as its owner's own launch would be.
  if (launch_agent) KAVO_TRY(launch_agent->confine_like_agent(project, command.requester, spec));
  const SpawnBackgroundCommandOutput started = KAVO_TRY(spawn_background_command->execute(
      project.id, command.requester, std::move(command.label), std::move(spec),
      domain::BackgroundTaskWakePolicy::WakeOwner, command.deadline_ms));
  json::Object answer;
  answer.emplace_back("state", std::string(domain::state_name(started.task.state)));
  answer.emplace_back("taskId", started.task.id.to_string());
  return outcome_text(json::write_sorted(json::Value(std::move(answer))));
}

}  // namespace kavo::application
