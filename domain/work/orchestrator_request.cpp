#include "domain/work/orchestrator_request.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/ascii.hpp"
#include "base/error_enum_format.hpp"
#include "base/invariant.hpp"
#include "base/uuid.hpp"
#include "domain/validation.hpp"
#include "json/codec.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(OrchestratorError)

namespace {

using Command = OrchestratorCommand;
using Error = OrchestratorError;

std::unexpected<Error> fail(auto variant) { return std::unexpected(Error{std::move(variant)}); }

std::string trimmed(std::string_view s) { return std::string(validation::trim_white_space(s)); }

// The trimmed text when it is not empty.
std::optional<std::string> non_blank(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string t = trimmed(*value);
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<Uuid> parse_uuid(std::string_view text) {
  auto u = Uuid::parse(text);
  if (!u) return std::nullopt;
  return *u;
}

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_ascii_lower(a[i]) != to_ascii_lower(b[i])) return false;
  return true;
}

enum class Action : std::uint8_t {
  AgentRun,
  SpawnAgent,
  AgentStop,
  StopAgent,
  AgentUpdateContext,
  UpdateAgentContext,
  AgentMessage,
  AgentReply,
  AgentList,
  ListAgents,
  SkillCreate,
  CreateSkill,
  ContextRead,
  ContextPropose,
  MemoryRead,
  SkillRead,
  MemoryWrite,
  WorkstateRead,
  WorkstateSet,
  BackgroundRun,
};

constexpr std::array<std::pair<std::string_view, Action>, 20> kActions{{
    {"agent.run", Action::AgentRun},
    {"spawn_agent", Action::SpawnAgent},
    {"agent.stop", Action::AgentStop},
    {"stop_agent", Action::StopAgent},
    {"agent.update_context", Action::AgentUpdateContext},
    {"update_agent_context", Action::UpdateAgentContext},
    {"agent.message", Action::AgentMessage},
    {"agent.reply", Action::AgentReply},
    {"agent.list", Action::AgentList},
    {"list_agents", Action::ListAgents},
    {"skill.create", Action::SkillCreate},
    {"create_skill", Action::CreateSkill},
    {"context.read", Action::ContextRead},
    {"context.propose", Action::ContextPropose},
    {"memory.read", Action::MemoryRead},
    {"skill.read", Action::SkillRead},
    {"memory.write", Action::MemoryWrite},
    {"workstate.read", Action::WorkstateRead},
    {"workstate.set", Action::WorkstateSet},
    {"background.run", Action::BackgroundRun},
}};

constexpr std::string_view kWorkstateSet = "workstate.set";

}  // namespace

OrchestratorResult<std::string> OrchestratorRequest::require(
    const std::optional<std::string>& value, std::string_view key, std::string_view action) {
  if (auto t = non_blank(value)) return std::move(*t);
  return fail(Error::MissingField{std::string(key), std::string(action)});
}

OrchestratorResult<std::string> OrchestratorRequest::require_name(std::string_view action) const {
  return require(name, "name", action);
}

OrchestratorResult<std::string> OrchestratorRequest::require_target_agent(
    std::string_view action) const {
  return require(target_agent ? target_agent : name, "targetAgent", action);
}

std::optional<std::string> OrchestratorRequest::optional_target_agent() const {
  return non_blank(target_agent ? target_agent : name);
}

OrchestratorResult<AgentId> OrchestratorRequest::require_from(std::string_view action) const {
  std::string text = KAVO_TRY(require(requested_by, "requestedBy", action));
  if (auto u = parse_uuid(text)) return AgentId::from_uuid(*u);
  return fail(Error::InvalidEmitterId{std::move(text), std::string(action)});
}

std::optional<AgentId> OrchestratorRequest::optional_requester() const {
  const auto text = non_blank(requested_by);
  if (!text) return std::nullopt;
  if (auto u = parse_uuid(*text)) return AgentId::from_uuid(*u);
  return std::nullopt;
}

OrchestratorResult<std::optional<TicketId>> OrchestratorRequest::parse_optional_ticket(
    const std::optional<std::string>& value, std::string_view action) {
  auto text = non_blank(value);
  if (!text) return std::optional<TicketId>{};
  if (auto u = parse_uuid(*text)) return std::optional<TicketId>(TicketId::from_uuid(*u));
  return fail(Error::InvalidEmitterId{std::move(*text), std::string(action)});
}

std::optional<std::string> OrchestratorRequest::optional_slug() const { return non_blank(slug); }

OrchestratorResult<LaunchVisibility> OrchestratorRequest::parse_visibility(
    std::string_view action) const {
  if (!visibility) return BackgroundLaunch{};
  std::string v = trimmed(*visibility);
  if (v.empty() || v == "background") return BackgroundLaunch{};
  if (v == "visible") {
    if (node_id) return VisibleLaunch{*node_id};
    if (attach_to_cell) return VisibleLaunch{*attach_to_cell};
    return fail(Error::MissingField{"nodeId", std::string(action)});
  }
  return fail(Error::UnknownVisibility{std::move(v), std::string(action)});
}

OrchestratorResult<SkillScope> OrchestratorRequest::parse_scope(std::string_view action) const {
  auto v = non_blank(scope);
  if (!v || equals_ascii_case_insensitive(*v, "project")) return SkillScope::Project;
  if (equals_ascii_case_insensitive(*v, "global")) return SkillScope::Global;
  return fail(Error::UnknownSkillScope{std::move(*v), std::string(action)});
}

OrchestratorResult<WorkStatus> OrchestratorRequest::require_work_status() const {
  std::string text = KAVO_TRY(require(status, "status", kWorkstateSet));
  if (auto s = parse_work_status(text)) return *s;
  return fail(Error::UnknownWorkStatus{std::move(text), std::string(kWorkstateSet)});
}

OrchestratorResult<OrchestratorCommand> OrchestratorRequest::validate() const {
  const std::optional<std::string>& chosen = type ? type : action;
  const std::string name_text = chosen ? trimmed(*chosen) : std::string();
  if (name_text.empty()) return fail(Error::MissingField{"type", "<request>"});
  const auto* found = std::find_if(kActions.begin(), kActions.end(),
                                   [&](const auto& a) { return a.first == name_text; });
  if (found == kActions.end()) return fail(Error::UnknownAction{name_text});
  const std::string_view act = found->first;

  switch (found->second) {
    case Action::AgentRun: {
      Command::AgentRun run;
      run.target = KAVO_TRY(require_target_agent(act));
      if (non_blank(profile)) run.profile = profile;
      const std::optional<std::string>& prompt = context ? context : task;
      if (prompt && !prompt->empty()) run.prompt = prompt;
      run.visibility = KAVO_TRY(parse_visibility(act));
      return Command{std::move(run)};
    }
    case Action::SpawnAgent: {
      Command::AgentRun run;
      run.target = KAVO_TRY(require_name(act));
      run.profile = KAVO_TRY(require(profile, "profile", act));
      if (context && !context->empty()) run.prompt = context;
      run.visibility = KAVO_TRY(parse_visibility(act));
      return Command{std::move(run)};
    }
    case Action::AgentStop: return Command{Command::AgentStop{KAVO_TRY(require_target_agent(act))}};
    case Action::StopAgent: return Command{Command::AgentStop{KAVO_TRY(require_name(act))}};
    case Action::AgentUpdateContext:
    case Action::UpdateAgentContext: {
      std::string target = found->second == Action::AgentUpdateContext
                               ? KAVO_TRY(require_target_agent(act))
                               : KAVO_TRY(require_name(act));
      std::string text = KAVO_TRY(require(context, "context", act));
      return Command{Command::AgentUpdateContext{std::move(target), std::move(text)}};
    }
    case Action::AgentMessage: {
      std::string target = KAVO_TRY(require_target_agent(act));
      std::string text = KAVO_TRY(require(task, "task", act));
      return Command{
          Command::AgentMessage{std::move(target), std::move(text), optional_requester()}};
    }
    case Action::AgentReply: {
      const AgentId from = KAVO_TRY(require_from(act));
      const std::optional<TicketId> t = KAVO_TRY(parse_optional_ticket(ticket, act));
      std::string text = KAVO_TRY(require(result, "result", act));
      return Command{Command::AgentReply{std::move(text), from, t}};
    }
    case Action::AgentList:
    case Action::ListAgents: return Command{Command::AgentList{}};
    case Action::SkillCreate:
    case Action::CreateSkill: {
      std::string skill = KAVO_TRY(require_name(act));
      std::string text = KAVO_TRY(require(context, "context", act));
      const SkillScope s = KAVO_TRY(parse_scope(act));
      return Command{Command::SkillCreate{std::move(skill), std::move(text), s}};
    }
    case Action::ContextRead:
      return Command{Command::ContextRead{optional_target_agent(), optional_requester()}};
    case Action::ContextPropose: {
      std::optional<std::string> target = optional_target_agent();
      std::string text = KAVO_TRY(require(content, "content", act));
      return Command{
          Command::ContextPropose{std::move(text), std::move(target), optional_requester()}};
    }
    case Action::MemoryRead:
      return Command{Command::MemoryRead{optional_slug(), optional_requester()}};
    case Action::SkillRead:
      return Command{Command::SkillRead{KAVO_TRY(require_name(act)), optional_requester()}};
    case Action::MemoryWrite: {
      std::string s = KAVO_TRY(require(slug, "slug", act));
      std::string text = KAVO_TRY(require(content, "content", act));
      return Command{Command::MemoryWrite{std::move(s), std::move(text), optional_requester()}};
    }
    case Action::WorkstateRead: return Command{Command::WorkstateRead{optional_requester()}};
    case Action::WorkstateSet: {
      Command::WorkstateSet set;
      set.requester = KAVO_TRY(require_from(act));
      set.status = KAVO_TRY(require_work_status());
      set.intent = intent;
      set.progress = progress;
      set.ticket = KAVO_TRY(parse_optional_ticket(ticket, act));
      set.last_delegation = KAVO_TRY(parse_optional_ticket(last_delegation, act));
      return Command{std::move(set)};
    }
    case Action::BackgroundRun: {
      Command::BackgroundRun run;
      run.requester = KAVO_TRY(require_from(act));
      run.label = KAVO_TRY(require(label, "label", act));
      run.command = KAVO_TRY(require(command, "command", act));
      run.args = args;
      run.cwd = non_blank(cwd);
      run.deadline_ms = deadline_ms;
      return Command{std::move(run)};
    }
  }
  KAVO_INVARIANT(false, "orchestrator action without a rule");
}

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<OrchestratorRequest>) {
  using R = OrchestratorRequest;
  constexpr auto o = json::omit_absent;
  return json::record<R>(
      "OrchestratorRequest", json::optional("action", &R::action, o),
      json::optional("type", &R::type, o), json::optional("requestedBy", &R::requested_by, o),
      json::optional("name", &R::name, o), json::optional("targetAgent", &R::target_agent, o),
      json::optional("profile", &R::profile, o), json::optional("context", &R::context, o),
      json::optional("task", &R::task, o), json::optional("visibility", &R::visibility, o),
      json::optional("nodeId", &R::node_id, o),
      json::optional("attachToCell", &R::attach_to_cell, o), json::optional("scope", &R::scope, o),
      json::optional("result", &R::result, o), json::optional("ticket", &R::ticket, o),
      json::optional("content", &R::content, o), json::optional("slug", &R::slug, o),
      json::optional("status", &R::status, o), json::optional("intent", &R::intent, o),
      json::optional("progress", &R::progress, o),
      json::optional("lastDelegation", &R::last_delegation, o),
      json::optional("label", &R::label, o), json::optional("command", &R::command, o),
      json::defaulted("args", &R::args), json::optional("cwd", &R::cwd, o),
      json::optional("deadlineMs", &R::deadline_ms, o));
}
KAVO_JSON_DEFINE(OrchestratorRequest)

}  // namespace kavo::domain
