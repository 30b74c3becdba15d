// Answers about what runs in a project: the work state view, background
// tasks, and the exit work guard shown before the application closes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "backend/dto/agents.hpp"
#include "domain/ids.hpp"
#include "domain/work/conversation_log.hpp"
#include "domain/work/input.hpp"
#include "json/declare.hpp"

namespace kavo::backend::dto {

struct LiveWorkSessionDto {
  domain::NodeId node_id;
  domain::SessionId session_id;
  LiveWorkSessionKindDto kind = LiveWorkSessionKindDto::Pty;
  friend bool operator==(const LiveWorkSessionDto&, const LiveWorkSessionDto&) = default;
};

enum class TicketWorkStatusDto : std::uint8_t { InProgress, Queued };

// Written as a turn's source is.
using TicketWorkSourceDto = domain::InputSource;

struct AgentTicketStateDto {
  domain::TicketId ticket_id;
  std::string conversation_id;
  std::uint32_t position = 0;
  TicketWorkStatusDto status = TicketWorkStatusDto::Queued;
  TicketWorkSourceDto source;
  std::string requester_label;
  std::string task_preview;
  std::uint64_t task_len = 0;
  friend bool operator==(const AgentTicketStateDto&, const AgentTicketStateDto&) = default;
};

// `kind` and `state` hold the background task's kind and state strings
// ("command", "running", ...), as the conversion picks them.
struct AgentBackgroundTaskStateDto {
  domain::TaskId task_id;
  std::string kind;
  std::string state;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> summary;
  std::optional<std::string> stdout_tail;
  std::optional<std::string> stderr_tail;
  std::uint64_t created_at_ms = 0;
  std::uint64_t updated_at_ms = 0;
  friend bool operator==(const AgentBackgroundTaskStateDto&,
                         const AgentBackgroundTaskStateDto&) = default;
};

struct AgentWorkStateDto {
  domain::AgentId agent_id;
  std::string name;
  domain::ProfileId profile_id;
  std::optional<LiveWorkSessionDto> live;
  domain::AgentBusyState busy;
  std::vector<AgentTicketStateDto> tickets;
  std::vector<AgentBackgroundTaskStateDto> background_tasks;
  friend bool operator==(const AgentWorkStateDto&, const AgentWorkStateDto&) = default;
};

enum class ConversationPreviewStatusDto : std::uint8_t { Ready, Missing, Partial, Unavailable };

struct ConversationTurnWorkPreviewDto {
  domain::TurnRole role = domain::TurnRole::Prompt;
  TicketWorkSourceDto source;
  std::uint64_t at_ms = 0;
  std::string text_preview;
  std::uint64_t text_len = 0;
  friend bool operator==(const ConversationTurnWorkPreviewDto&,
                         const ConversationTurnWorkPreviewDto&) = default;
};

struct ConversationWorkSummaryDto {
  std::string conversation_id;
  ConversationPreviewStatusDto status = ConversationPreviewStatusDto::Missing;
  std::optional<std::string> objective_preview;
  std::optional<std::string> summary_preview;
  // 0 when there is no summary.
  std::uint64_t summary_len = 0;
  std::optional<std::string> up_to;
  std::vector<ConversationTurnWorkPreviewDto> recent_turns;
  friend bool operator==(const ConversationWorkSummaryDto&,
                         const ConversationWorkSummaryDto&) = default;
};

struct ProjectWorkStateDto {
  std::vector<AgentWorkStateDto> agents;
  std::vector<ConversationWorkSummaryDto> conversations;
  friend bool operator==(const ProjectWorkStateDto&, const ProjectWorkStateDto&) = default;
};

struct BackgroundTaskDto {
  domain::TaskId task_id;
  domain::AgentId owner_agent_id;
  domain::ProjectId project_id;
  std::string kind;
  std::string state;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> summary;
  std::optional<std::string> stdout_tail;
  std::optional<std::string> stderr_tail;
  std::uint64_t created_at_ms = 0;
  std::uint64_t updated_at_ms = 0;
  friend bool operator==(const BackgroundTaskDto&, const BackgroundTaskDto&) = default;
};

// The two details keep the snake_case keys the web client reads.
struct BusyAgentDetail {
  std::string project_id;
  std::string project_name;
  std::string agent_id;
  std::string agent_name;
  std::optional<std::string> ticket_id;
  friend bool operator==(const BusyAgentDetail&, const BusyAgentDetail&) = default;
};
struct ActiveBackgroundTaskDetail {
  std::string project_id;
  std::string project_name;
  std::string agent_id;
  std::string agent_name;
  std::string task_id;
  std::string state;
  std::string task_kind;
  friend bool operator==(const ActiveBackgroundTaskDetail&,
                         const ActiveBackgroundTaskDetail&) = default;
};
// A project whose work could not be read; `error` says what and where.
struct UnknownWorkDetail {
  std::optional<std::string> project_id;
  std::string project_name;
  std::string error;
  friend bool operator==(const UnknownWorkDetail&, const UnknownWorkDetail&) = default;
};
using AppExitWorkGuardDetailDto =
    std::variant<BusyAgentDetail, ActiveBackgroundTaskDetail, UnknownWorkDetail>;

struct AppExitWorkGuardStateDto {
  bool has_work_in_progress = false;
  std::uint64_t busy_agent_count = 0;
  std::uint64_t active_background_task_count = 0;
  std::uint64_t total_work_count = 0;
  std::vector<AppExitWorkGuardDetailDto> details;
  friend bool operator==(const AppExitWorkGuardStateDto&,
                         const AppExitWorkGuardStateDto&) = default;
};

KAVO_JSON_CODEC(LiveWorkSessionDto);
KAVO_JSON_CODEC(TicketWorkStatusDto);
KAVO_JSON_CODEC(AgentTicketStateDto);
KAVO_JSON_CODEC(AgentBackgroundTaskStateDto);
KAVO_JSON_CODEC(AgentWorkStateDto);
KAVO_JSON_CODEC(ConversationPreviewStatusDto);
KAVO_JSON_CODEC(ConversationTurnWorkPreviewDto);
KAVO_JSON_CODEC(ConversationWorkSummaryDto);
KAVO_JSON_CODEC(ProjectWorkStateDto);
KAVO_JSON_CODEC(BackgroundTaskDto);
KAVO_JSON_CODEC(BusyAgentDetail);
KAVO_JSON_CODEC(ActiveBackgroundTaskDetail);
KAVO_JSON_CODEC(UnknownWorkDetail);
KAVO_JSON_CODEC(AppExitWorkGuardDetailDto);
KAVO_JSON_CODEC(AppExitWorkGuardStateDto);

}  // namespace kavo::backend::dto
