#include "backend/dto/agents.hpp"

#include "json/codec.hpp"

namespace kavo::backend::dto {

constexpr auto json_schema(json::Tag<CellKind>) {
  return json::names<CellKind>({{CellKind::Pty, "pty"}, {CellKind::Chat, "chat"}});
}
KAVO_JSON_DEFINE(CellKind)

constexpr auto json_schema(json::Tag<TerminalSessionDto>) {
  using R = TerminalSessionDto;
  return json::record<R>(
      "TerminalSessionDto", json::required("sessionId", &R::session_id),
      json::required("cwd", &R::cwd), json::required("rows", &R::rows),
      json::required("cols", &R::cols),
      json::optional("assignedConversationId", &R::assigned_conversation_id, json::omit_absent),
      json::optional("engineSessionId", &R::engine_session_id, json::omit_absent),
      json::required("cellKind", &R::cell_kind));
}
KAVO_JSON_DEFINE(TerminalSessionDto)

constexpr auto json_schema(json::Tag<CloseTerminalResultDto>) {
  using R = CloseTerminalResultDto;
  return json::record<R>("CloseTerminalResultDto", json::optional("code", &R::code));
}
KAVO_JSON_DEFINE(CloseTerminalResultDto)

constexpr auto json_schema(json::Tag<ScrollbackSizeDto>) {
  using R = ScrollbackSizeDto;
  return json::record<R>("ScrollbackSizeDto", json::required("offset", &R::offset),
                         json::required("rows", &R::rows), json::required("cols", &R::cols));
}
KAVO_JSON_DEFINE(ScrollbackSizeDto)

constexpr auto json_schema(json::Tag<ReattachResultDto>) {
  using R = ReattachResultDto;
  return json::record<R>("ReattachResultDto", json::required("sessionId", &R::session_id),
                         json::required("scrollback", &R::scrollback),
                         json::defaulted("sizes", &R::sizes, json::omit_default));
}
KAVO_JSON_DEFINE(ReattachResultDto)

constexpr auto json_schema(json::Tag<LiveWorkSessionKindDto>) {
  using E = LiveWorkSessionKindDto;
  return json::names<E>({{E::Pty, "pty"}, {E::Structured, "structured"}});
}
KAVO_JSON_DEFINE(LiveWorkSessionKindDto)

constexpr auto json_schema(json::Tag<AttachLiveAgentResponseDto>) {
  using R = AttachLiveAgentResponseDto;
  return json::record<R>("AttachLiveAgentResponseDto", json::required("agentId", &R::agent_id),
                         json::required("nodeId", &R::node_id),
                         json::required("sessionId", &R::session_id),
                         json::required("kind", &R::kind));
}
KAVO_JSON_DEFINE(AttachLiveAgentResponseDto)

constexpr auto json_schema(json::Tag<StopLiveAgentResponseDto>) {
  using R = StopLiveAgentResponseDto;
  return json::record<R>("StopLiveAgentResponseDto", json::required("agentId", &R::agent_id),
                         json::required("sessionId", &R::session_id),
                         json::required("kind", &R::kind));
}
KAVO_JSON_DEFINE(StopLiveAgentResponseDto)

constexpr auto json_schema(json::Tag<LiveAgentDto>) {
  using R = LiveAgentDto;
  return json::record<R>("LiveAgentDto", json::required("agentId", &R::agent_id),
                         json::required("nodeId", &R::node_id),
                         json::required("sessionId", &R::session_id),
                         json::required("kind", &R::kind));
}
KAVO_JSON_DEFINE(LiveAgentDto)

constexpr auto json_schema(json::Tag<ResumableAgentDto>) {
  using R = ResumableAgentDto;
  return json::record<R>("ResumableAgentDto", json::required("agentId", &R::agent_id),
                         json::required("name", &R::name), json::required("nodeId", &R::node_id),
                         json::optional("conversationId", &R::conversation_id, json::omit_absent),
                         json::required("wasRunning", &R::was_running),
                         json::required("resumeSupported", &R::resume_supported));
}
KAVO_JSON_DEFINE(ResumableAgentDto)

constexpr auto json_schema(json::Tag<ResumableAgentListDto>) {
  using R = ResumableAgentListDto;
  return json::record<R>("ResumableAgentListDto", json::required("resumable", &R::resumable));
}
KAVO_JSON_DEFINE(ResumableAgentListDto)

constexpr auto json_schema(json::Tag<ChangeAgentProfileDto>) {
  using R = ChangeAgentProfileDto;
  return json::record<R>(
      "ChangeAgentProfileDto", json::required("agent", &R::agent),
      json::optional("relaunchedSession", &R::relaunched_session, json::omit_absent));
}
KAVO_JSON_DEFINE(ChangeAgentProfileDto)

constexpr auto json_schema(json::Tag<AgentDriftDto>) {
  using R = AgentDriftDto;
  return json::record<R>("AgentDriftDto", json::required("agentId", &R::agent_id),
                         json::required("from", &R::from), json::required("to", &R::to));
}
KAVO_JSON_DEFINE(AgentDriftDto)

constexpr auto json_schema(json::Tag<SyncResultDto>) {
  using R = SyncResultDto;
  return json::record<R>("SyncResultDto", json::required("synced", &R::synced),
                         json::optional("version", &R::version));
}
KAVO_JSON_DEFINE(SyncResultDto)

constexpr auto json_schema(json::Tag<ReadAgentContextResponseDto>) {
  using R = ReadAgentContextResponseDto;
  return json::record<R>("ReadAgentContextResponseDto", json::required("content", &R::content));
}
KAVO_JSON_DEFINE(ReadAgentContextResponseDto)

constexpr auto json_schema(json::Tag<TurnViewDto>) {
  using R = TurnViewDto;
  return json::record<R>("TurnViewDto", json::required("id", &R::id),
                         json::required("atMs", &R::at_ms), json::required("role", &R::role),
                         json::required("source", &R::source), json::required("text", &R::text),
                         json::required("textLen", &R::text_len));
}
KAVO_JSON_DEFINE(TurnViewDto)

constexpr auto json_schema(json::Tag<TurnPageDto>) {
  using R = TurnPageDto;
  return json::record<R>("TurnPageDto", json::required("turns", &R::turns),
                         json::required("hasMore", &R::has_more),
                         json::optional("nextAnchor", &R::next_anchor));
}
KAVO_JSON_DEFINE(TurnPageDto)

constexpr auto json_schema(json::Tag<ConversationDetailsDto>) {
  using R = ConversationDetailsDto;
  return json::record<R>("ConversationDetailsDto",
                         json::optional("lastTopic", &R::last_topic, json::omit_absent),
                         json::optional("tokenCount", &R::token_count, json::omit_absent));
}
KAVO_JSON_DEFINE(ConversationDetailsDto)

}  // namespace kavo::backend::dto
