// The agent, live-agent and conversation commands' records made from their
// use cases' outputs, called by both doors so that they answer the same.
#pragma once

#include <string_view>
#include <vector>

#include "application/agent/lifecycle/change_profile.hpp"
#include "application/agent/resume.hpp"
#include "application/conversation/paginate.hpp"
#include "application/template/sync.hpp"
#include "application/terminal/registry.hpp"
#include "application/workstate/actions.hpp"
#include "backend/dto/agents.hpp"
#include "backend/dto/ids.hpp"
#include "domain/ports/session_inspector.hpp"
#include "domain/work/conversation.hpp"

namespace kavo::backend::dto {

LiveWorkSessionKindDto live_kind_dto(application::LiveSessionKind kind);

// The project's snapshots in their order, each agent once (its first one,
// so a terminal wins over a structured session).
LiveAgentListDto live_agent_list_dto(const std::vector<application::LiveAgentSnapshot>& snapshots,
                                     domain::ProjectId project);

StopLiveAgentResponseDto stop_live_agent_dto(const application::StopLiveAgentOutput& out);
AttachLiveAgentResponseDto attach_live_agent_dto(const application::AttachLiveAgentOutput& out);
ResumableAgentListDto resumable_agent_list_dto(application::ListResumableAgentsOutput rows);

// The relaunched terminal, when there is one, as a terminal cell with no
// conversation or engine session of its own yet.
ChangeAgentProfileDto change_agent_profile_dto(application::ChangeAgentProfileOutput out);

AgentDriftListDto agent_drift_list_dto(const application::DetectAgentDriftOutput& drifts);
SyncResultDto sync_result_dto(const application::SyncAgentWithTemplateOutput& out);

// INVALID "invalid conversation id: {}" with the text as sent.
DtoResult<domain::ConversationId> parse_conversation_id(std::string_view text);

TurnPageDto turn_page_dto(application::TurnPage page);
ConversationDetailsDto conversation_details_dto(domain::ConversationDetails details);

}  // namespace kavo::backend::dto
