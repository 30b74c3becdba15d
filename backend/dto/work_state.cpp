#include "backend/dto/work_state.hpp"

#include "json/codec.hpp"

namespace kavo::backend::dto {

constexpr auto json_schema(json::Tag<LiveWorkSessionDto>) {
  using R = LiveWorkSessionDto;
  return json::record<R>("LiveWorkSessionDto", json::required("nodeId", &R::node_id),
                         json::required("sessionId", &R::session_id),
                         json::required("kind", &R::kind));
}
KAVO_JSON_DEFINE(LiveWorkSessionDto)

constexpr auto json_schema(json::Tag<TicketWorkStatusDto>) {
  using E = TicketWorkStatusDto;
  return json::names<E>({{E::InProgress, "inProgress"}, {E::Queued, "queued"}});
}
KAVO_JSON_DEFINE(TicketWorkStatusDto)

constexpr auto json_schema(json::Tag<AgentTicketStateDto>) {
  using R = AgentTicketStateDto;
  return json::record<R>(
      "AgentTicketStateDto", json::required("ticketId", &R::ticket_id),
      json::required("conversationId", &R::conversation_id),
      json::required("position", &R::position), json::required("status", &R::status),
      json::required("source", &R::source), json::required("requesterLabel", &R::requester_label),
      json::required("taskPreview", &R::task_preview), json::required("taskLen", &R::task_len));
}
KAVO_JSON_DEFINE(AgentTicketStateDto)

constexpr auto json_schema(json::Tag<AgentBackgroundTaskStateDto>) {
  using R = AgentBackgroundTaskStateDto;
  return json::record<R>("AgentBackgroundTaskStateDto", json::required("taskId", &R::task_id),
                         json::required("kind", &R::kind), json::required("state", &R::state),
                         json::optional("exitCode", &R::exit_code, json::omit_absent),
                         json::optional("summary", &R::summary, json::omit_absent),
                         json::optional("stdoutTail", &R::stdout_tail, json::omit_absent),
                         json::optional("stderrTail", &R::stderr_tail, json::omit_absent),
                         json::required("createdAtMs", &R::created_at_ms),
                         json::required("updatedAtMs", &R::updated_at_ms));
}
KAVO_JSON_DEFINE(AgentBackgroundTaskStateDto)

constexpr auto json_schema(json::Tag<AgentWorkStateDto>) {
  using R = AgentWorkStateDto;
  return json::record<R>("AgentWorkStateDto", json::required("agentId", &R::agent_id),
                         json::required("name", &R::name),
                         json::required("profileId", &R::profile_id),
                         json::optional("live", &R::live), json::required("busy", &R::busy),
                         json::required("tickets", &R::tickets),
                         json::required("backgroundTasks", &R::background_tasks));
}
KAVO_JSON_DEFINE(AgentWorkStateDto)

constexpr auto json_schema(json::Tag<ConversationPreviewStatusDto>) {
  using E = ConversationPreviewStatusDto;
  return json::names<E>({{E::Ready, "ready"},
                         {E::Missing, "missing"},
                         {E::Partial, "partial"},
                         {E::Unavailable, "unavailable"}});
}
KAVO_JSON_DEFINE(ConversationPreviewStatusDto)

constexpr auto json_schema(json::Tag<ConversationTurnWorkPreviewDto>) {
  using R = ConversationTurnWorkPreviewDto;
  return json::record<R>("ConversationTurnWorkPreviewDto", json::required("role", &R::role),
                         json::required("source", &R::source), json::required("atMs", &R::at_ms),
                         json::required("textPreview", &R::text_preview),
                         json::required("textLen", &R::text_len));
}
KAVO_JSON_DEFINE(ConversationTurnWorkPreviewDto)

constexpr auto json_schema(json::Tag<ConversationWorkSummaryDto>) {
  using R = ConversationWorkSummaryDto;
  return json::record<R>(
      "ConversationWorkSummaryDto", json::required("conversationId", &R::conversation_id),
      json::required("status", &R::status),
      json::optional("objectivePreview", &R::objective_preview),
      json::optional("summaryPreview", &R::summary_preview),
      json::required("summaryLen", &R::summary_len), json::optional("upTo", &R::up_to),
      json::required("recentTurns", &R::recent_turns));
}
KAVO_JSON_DEFINE(ConversationWorkSummaryDto)

constexpr auto json_schema(json::Tag<ProjectWorkStateDto>) {
  using R = ProjectWorkStateDto;
  return json::record<R>("ProjectWorkStateDto", json::required("agents", &R::agents),
                         json::required("conversations", &R::conversations));
}
KAVO_JSON_DEFINE(ProjectWorkStateDto)

constexpr auto json_schema(json::Tag<BackgroundTaskDto>) {
  using R = BackgroundTaskDto;
  return json::record<R>("BackgroundTaskDto", json::required("taskId", &R::task_id),
                         json::required("ownerAgentId", &R::owner_agent_id),
                         json::required("projectId", &R::project_id),
                         json::required("kind", &R::kind), json::required("state", &R::state),
                         json::optional("exitCode", &R::exit_code, json::omit_absent),
                         json::optional("summary", &R::summary, json::omit_absent),
                         json::optional("stdoutTail", &R::stdout_tail, json::omit_absent),
                         json::optional("stderrTail", &R::stderr_tail, json::omit_absent),
                         json::required("createdAtMs", &R::created_at_ms),
                         json::required("updatedAtMs", &R::updated_at_ms));
}
KAVO_JSON_DEFINE(BackgroundTaskDto)

constexpr auto json_schema(json::Tag<BusyAgentDetail>) {
  using R = BusyAgentDetail;
  return json::record<R>(
      "variant AppExitWorkGuardDetailDto::BusyAgent", json::required("projectId", &R::project_id),
      json::required("projectName", &R::project_name), json::required("agentId", &R::agent_id),
      json::required("agentName", &R::agent_name), json::optional("ticketId", &R::ticket_id));
}
KAVO_JSON_DEFINE(BusyAgentDetail)

constexpr auto json_schema(json::Tag<ActiveBackgroundTaskDetail>) {
  using R = ActiveBackgroundTaskDetail;
  return json::record<R>(
      "variant AppExitWorkGuardDetailDto::ActiveBackgroundTask",
      json::required("projectId", &R::project_id), json::required("projectName", &R::project_name),
      json::required("agentId", &R::agent_id), json::required("agentName", &R::agent_name),
      json::required("taskId", &R::task_id), json::required("state", &R::state),
      json::required("taskKind", &R::task_kind));
}
KAVO_JSON_DEFINE(ActiveBackgroundTaskDetail)

constexpr auto json_schema(json::Tag<UnknownWorkDetail>) {
  using R = UnknownWorkDetail;
  return json::record<R>(
      "variant AppExitWorkGuardDetailDto::UnknownWork", json::optional("projectId", &R::project_id),
      json::required("projectName", &R::project_name), json::required("error", &R::error));
}
KAVO_JSON_DEFINE(UnknownWorkDetail)

constexpr auto json_schema(json::Tag<AppExitWorkGuardDetailDto>) {
  return json::internally_tagged<AppExitWorkGuardDetailDto>(
      "AppExitWorkGuardDetailDto", "kind", json::alternative<BusyAgentDetail>("busyAgent"),
      json::alternative<ActiveBackgroundTaskDetail>("activeBackgroundTask"),
      json::alternative<UnknownWorkDetail>("unknownWork"));
}
KAVO_JSON_DEFINE(AppExitWorkGuardDetailDto)

constexpr auto json_schema(json::Tag<AppExitWorkGuardStateDto>) {
  using R = AppExitWorkGuardStateDto;
  return json::record<R>(
      "AppExitWorkGuardStateDto", json::required("hasWorkInProgress", &R::has_work_in_progress),
      json::required("busyAgentCount", &R::busy_agent_count),
      json::required("activeBackgroundTaskCount", &R::active_background_task_count),
      json::required("totalWorkCount", &R::total_work_count),
      json::required("details", &R::details));
}
KAVO_JSON_DEFINE(AppExitWorkGuardStateDto)

}  // namespace kavo::backend::dto
