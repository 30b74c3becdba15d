#include "backend/dto/agent_conversion.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace kavo::backend::dto {

LiveWorkSessionKindDto live_kind_dto(application::LiveSessionKind kind) {
  return kind == application::LiveSessionKind::Pty ? LiveWorkSessionKindDto::Pty
                                                   : LiveWorkSessionKindDto::Structured;
}

LiveAgentListDto live_agent_list_dto(const std::vector<application::LiveAgentSnapshot>& snapshots,
                                     domain::ProjectId project) {
  LiveAgentListDto out;
  for (const auto& s : snapshots) {
    if (s.project_id != project) continue;
    const bool listed =
        std::any_of(out.begin(), out.end(), [&](const auto& a) { return a.agent_id == s.agent_id; });
    if (listed) continue;
    out.push_back({s.agent_id, s.node_id, s.session_id, live_kind_dto(s.kind)});
  }
  return out;
}

StopLiveAgentResponseDto stop_live_agent_dto(const application::StopLiveAgentOutput& out) {
  return {out.agent_id, out.session_id, live_kind_dto(out.kind)};
}

AttachLiveAgentResponseDto attach_live_agent_dto(const application::AttachLiveAgentOutput& out) {
  return {out.agent_id, out.node_id, out.session_id, live_kind_dto(out.kind)};
}

ResumableAgentListDto resumable_agent_list_dto(application::ListResumableAgentsOutput rows) {
  ResumableAgentListDto out;
  out.resumable.reserve(rows.size());
  for (auto& r : rows)
    out.resumable.push_back({r.agent_id, std::move(r.name), r.node_id, std::move(r.conversation_id),
                             r.was_running, r.resume_supported});
  return out;
}

ChangeAgentProfileDto change_agent_profile_dto(application::ChangeAgentProfileOutput out) {
  ChangeAgentProfileDto dto{std::move(out.agent), std::nullopt};
  if (const auto& s = out.relaunched_session)
    dto.relaunched_session =
        TerminalSessionDto{s->id, s->cwd, s->rows, s->cols, std::nullopt, std::nullopt, CellKind::Pty};
  return dto;
}

AgentDriftListDto agent_drift_list_dto(const application::DetectAgentDriftOutput& drifts) {
  AgentDriftListDto out;
  out.reserve(drifts.size());
  for (const auto& d : drifts) out.push_back({d.agent_id, d.from, d.to});
  return out;
}

SyncResultDto sync_result_dto(const application::SyncAgentWithTemplateOutput& out) {
  return {out.synced, out.version};
}

DtoResult<domain::ConversationId> parse_conversation_id(std::string_view text) {
  const auto uuid = Uuid::parse(text);
  if (!uuid) return std::unexpected(ErrorDto::invalid("invalid conversation id: " + std::string(text)));
  return domain::ConversationId::from_uuid(*uuid);
}

TurnPageDto turn_page_dto(application::TurnPage page) {
  TurnPageDto out;
  out.has_more = page.has_more;
  out.next_anchor = page.next_anchor;
  out.turns.reserve(page.turns.size());
  for (auto& t : page.turns) {
    TurnSourceDto source = domain::HumanInput{};
    if (t.source) source = domain::AgentInput{*t.source};
    out.turns.push_back({t.id, t.at_ms, t.role, std::move(source), std::move(t.text), t.text_len});
  }
  return out;
}

ConversationDetailsDto conversation_details_dto(domain::ConversationDetails details) {
  return {std::move(details.last_topic), details.token_count};
}

}  // namespace kavo::backend::dto
