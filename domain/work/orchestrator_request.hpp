// What an agent asks the orchestrator to do, as a request file under
// `.kavoi/requests/` or as the arguments of a `kavo_*` tool call, and its
// validation into the command the orchestrator runs.
//
//   auto request = json::read<OrchestratorRequest>(file_text);
//   auto command = request->validate();   // OrchestratorCommand or OrchestratorError
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/agent/skill.hpp"
#include "domain/ids.hpp"
#include "domain/work/live_state.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

struct BackgroundLaunch {
  friend bool operator==(const BackgroundLaunch&, const BackgroundLaunch&) = default;
};
struct VisibleLaunch {
  NodeId cell;
  friend bool operator==(const VisibleLaunch&, const VisibleLaunch&) = default;
};
using LaunchVisibility = std::variant<BackgroundLaunch, VisibleLaunch>;

// One validated agent request; each alternative is named after the first
// action name that selects it.
struct OrchestratorCommand {
  struct AgentRun {
    std::string target;
    std::optional<std::string> profile;
    std::optional<std::string> prompt;
    LaunchVisibility visibility;
    friend bool operator==(const AgentRun&, const AgentRun&) = default;
  };
  struct AgentStop {
    std::string target;
    friend bool operator==(const AgentStop&, const AgentStop&) = default;
  };
  struct AgentUpdateContext {
    std::string target;
    std::string context;
    friend bool operator==(const AgentUpdateContext&, const AgentUpdateContext&) = default;
  };
  struct AgentMessage {
    std::string target;
    std::string task;
    std::optional<AgentId> requester;
    friend bool operator==(const AgentMessage&, const AgentMessage&) = default;
  };
  struct AgentReply {
    std::string result;
    AgentId requester;
    std::optional<TicketId> ticket;
    friend bool operator==(const AgentReply&, const AgentReply&) = default;
  };
  struct AgentList {
    friend bool operator==(const AgentList&, const AgentList&) = default;
  };
  struct SkillCreate {
    std::string name;
    std::string text;
    SkillScope scope = SkillScope::Project;
    friend bool operator==(const SkillCreate&, const SkillCreate&) = default;
  };
  struct ContextRead {
    std::optional<std::string> target;
    std::optional<AgentId> requester;
    friend bool operator==(const ContextRead&, const ContextRead&) = default;
  };
  struct ContextPropose {
    std::string content;
    std::optional<std::string> target;
    std::optional<AgentId> requester;
    friend bool operator==(const ContextPropose&, const ContextPropose&) = default;
  };
  struct MemoryRead {
    std::optional<std::string> slug;
    std::optional<AgentId> requester;
    friend bool operator==(const MemoryRead&, const MemoryRead&) = default;
  };
  struct SkillRead {
    std::string name;
    std::optional<AgentId> requester;
    friend bool operator==(const SkillRead&, const SkillRead&) = default;
  };
  struct MemoryWrite {
    std::string slug;
    std::string content;
    std::optional<AgentId> requester;
    friend bool operator==(const MemoryWrite&, const MemoryWrite&) = default;
  };
  struct WorkstateRead {
    std::optional<AgentId> requester;
    friend bool operator==(const WorkstateRead&, const WorkstateRead&) = default;
  };
  struct WorkstateSet {
    AgentId requester;
    WorkStatus status = WorkStatus::Idle;
    std::optional<std::string> intent;
    std::optional<std::string> progress;
    std::optional<TicketId> ticket;
    std::optional<TicketId> last_delegation;
    friend bool operator==(const WorkstateSet&, const WorkstateSet&) = default;
  };
  struct BackgroundRun {
    AgentId requester;
    std::string label;
    std::string command;
    std::vector<std::string> args;
    std::optional<std::string> cwd;
    std::optional<std::uint64_t> deadline_ms;
    friend bool operator==(const BackgroundRun&, const BackgroundRun&) = default;
  };

  std::variant<AgentRun, AgentStop, AgentUpdateContext, AgentMessage, AgentReply, AgentList,
               SkillCreate, ContextRead, ContextPropose, MemoryRead, SkillRead, MemoryWrite,
               WorkstateRead, WorkstateSet, BackgroundRun>
      value;

  friend bool operator==(const OrchestratorCommand&, const OrchestratorCommand&) = default;
};

// Every text in a message is the trimmed value; the second is the action.
struct OrchestratorError {
  struct UnknownAction {
    static constexpr std::string_view kText = "unknown orchestrator action: {}";
    std::string action;
  };
  struct MissingField {
    static constexpr std::string_view kText = "missing required field `{}` for action `{}`";
    std::string field;
    std::string action;
  };
  struct UnknownSkillScope {
    static constexpr std::string_view kText = "unknown skill scope `{}` for action `{}`";
    std::string value;
    std::string action;
  };
  struct UnknownVisibility {
    static constexpr std::string_view kText = "unknown visibility `{}` for action `{}`";
    std::string value;
    std::string action;
  };
  struct InvalidEmitterId {
    static constexpr std::string_view kText = "invalid emitting-agent id `{}` for action `{}`";
    std::string value;
    std::string action;
  };
  struct UnknownWorkStatus {
    static constexpr std::string_view kText = "unknown work status `{}` for action `{}`";
    std::string value;
    std::string action;
  };
  KAVO_ERROR_ENUM(OrchestratorError, UnknownAction, MissingField, UnknownSkillScope,
                  UnknownVisibility, InvalidEmitterId, UnknownWorkStatus);
};

template <class T>
using OrchestratorResult = Result<T, OrchestratorError>;

// Texts are kept exactly as given; `validate` trims and checks them.
struct OrchestratorRequest {
  std::optional<std::string> action;
  // Wins over `action` whenever present.
  std::optional<std::string> type;
  std::optional<std::string> requested_by;
  std::optional<std::string> name;
  std::optional<std::string> target_agent;
  std::optional<std::string> profile;
  std::optional<std::string> context;
  std::optional<std::string> task;
  std::optional<std::string> visibility;
  std::optional<NodeId> node_id;
  std::optional<NodeId> attach_to_cell;
  std::optional<std::string> scope;
  std::optional<std::string> result;
  std::optional<std::string> ticket;
  std::optional<std::string> content;
  std::optional<std::string> slug;
  std::optional<std::string> status;
  std::optional<std::string> intent;
  std::optional<std::string> progress;
  std::optional<std::string> last_delegation;
  std::optional<std::string> label;
  std::optional<std::string> command;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  std::optional<std::uint64_t> deadline_ms;

  // The command of the request's action, or the first rule it breaks.
  OrchestratorResult<OrchestratorCommand> validate() const;

  // The value rules that the actions share. `action` names the action in
  // errors; `key` names the field.
  static OrchestratorResult<std::string> require(const std::optional<std::string>& value,
                                                 std::string_view key, std::string_view action);
  OrchestratorResult<std::string> require_name(std::string_view action) const;
  // `targetAgent` when present (even blank), else `name`.
  OrchestratorResult<std::string> require_target_agent(std::string_view action) const;
  std::optional<std::string> optional_target_agent() const;
  OrchestratorResult<AgentId> require_from(std::string_view action) const;
  // Never fails: a bad id is dropped.
  std::optional<AgentId> optional_requester() const;
  static OrchestratorResult<std::optional<TicketId>> parse_optional_ticket(
      const std::optional<std::string>& value, std::string_view action);
  std::optional<std::string> optional_slug() const;
  OrchestratorResult<LaunchVisibility> parse_visibility(std::string_view action) const;
  OrchestratorResult<SkillScope> parse_scope(std::string_view action) const;
  OrchestratorResult<WorkStatus> require_work_status() const;

  friend bool operator==(const OrchestratorRequest&, const OrchestratorRequest&) = default;
};

KAVO_JSON_CODEC(OrchestratorRequest);

}  // namespace kavo::domain
