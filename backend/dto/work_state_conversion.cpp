#include "backend/dto/work_state_conversion.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "domain/ports/background_task_port_error.hpp"
#include "domain/ports/background_task_store.hpp"
#include "domain/work/background_task.hpp"

namespace kavo::backend::dto {

namespace {

LiveWorkSessionKindDto kind_dto(application::LiveSessionKind kind) {
  return kind == application::LiveSessionKind::Pty ? LiveWorkSessionKindDto::Pty
                                                   : LiveWorkSessionKindDto::Structured;
}

ConversationPreviewStatusDto status_dto(application::ConversationPreviewStatus status) {
  using S = application::ConversationPreviewStatus;
  switch (status) {
    case S::Ready: return ConversationPreviewStatusDto::Ready;
    case S::Missing: return ConversationPreviewStatusDto::Missing;
    case S::Partial: return ConversationPreviewStatusDto::Partial;
    case S::Unavailable: break;
  }
  return ConversationPreviewStatusDto::Unavailable;
}

AgentWorkStateDto agent_dto(const application::AgentWorkState& a) {
  AgentWorkStateDto out{a.agent_id, a.name, a.profile_id, std::nullopt, a.busy, {}, {}};
  if (a.live)
    out.live = LiveWorkSessionDto{a.live->node_id, a.live->session_id, kind_dto(a.live->kind)};
  out.tickets.reserve(a.tickets.size());
  for (const auto& t : a.tickets)
    out.tickets.push_back({t.ticket_id, t.conversation_id.to_string(), t.position,
                           t.status == application::TicketWorkStatus::InProgress
                               ? TicketWorkStatusDto::InProgress
                               : TicketWorkStatusDto::Queued,
                           t.source, t.requester_label, t.task_preview, t.task_len});
  out.background_tasks.reserve(a.background_tasks.size());
  for (const auto& t : a.background_tasks)
    out.background_tasks.push_back({t.task_id, t.kind, std::string(domain::wire_name(t.state)),
                                    t.exit_code, t.summary, t.stdout_tail, t.stderr_tail,
                                    t.created_at_ms, t.updated_at_ms});
  return out;
}

ConversationWorkSummaryDto conversation_dto(const application::ConversationWorkSummary& c) {
  ConversationWorkSummaryDto out{c.conversation_id.to_string(),
                                 status_dto(c.status),
                                 c.objective_preview,
                                 c.summary_preview,
                                 c.summary_len,
                                 std::nullopt,
                                 {}};
  if (c.up_to) out.up_to = c.up_to->to_string();
  out.recent_turns.reserve(c.recent_turns.size());
  for (const auto& t : c.recent_turns)
    out.recent_turns.push_back({t.role, t.source, t.at_ms, t.text_preview, t.text_len});
  return out;
}

}  // namespace

ProjectWorkStateDto work_state_dto(const application::ProjectWorkState& state) {
  ProjectWorkStateDto out;
  out.agents.reserve(state.agents.size());
  for (const auto& a : state.agents) out.agents.push_back(agent_dto(a));
  out.conversations.reserve(state.conversations.size());
  for (const auto& c : state.conversations) out.conversations.push_back(conversation_dto(c));
  return out;
}

}  // namespace kavo::backend::dto

namespace kavo::backend::dto {

BackgroundTaskDto background_task_dto(const domain::BackgroundTask& t) {
  BackgroundTaskDto out{t.id,
                        t.owner_agent_id,
                        t.project_id,
                        std::string(domain::wire_name(t.kind)),
                        std::string(domain::wire_name(t.state)),
                        std::nullopt,
                        std::nullopt,
                        std::nullopt,
                        std::nullopt,
                        t.created_at_ms,
                        t.updated_at_ms};
  if (!t.result) return out;
  if (const auto* s = std::get_if<domain::TaskSuccess>(&*t.result)) {
    out.exit_code = s->exit_code;
    out.summary = s->summary;
    out.stdout_tail = s->stdout_tail;
    out.stderr_tail = s->stderr_tail;
  } else if (const auto* f = std::get_if<domain::TaskFailure>(&*t.result)) {
    out.exit_code = f->exit_code;
    out.summary = f->error;
    out.stdout_tail = f->stdout_tail;
    out.stderr_tail = f->stderr_tail;
  } else if (const auto* c = std::get_if<domain::TaskCancelled>(&*t.result)) {
    out.summary = c->reason;
  } else if (const auto* e = std::get_if<domain::TaskExpired>(&*t.result)) {
    out.summary = e->reason;
  }
  return out;
}

ErrorDto background_error(const domain::BackgroundTaskPortError& e) {
  using E = domain::BackgroundTaskPortError;
  std::string code = "STORE";
  if (std::holds_alternative<E::NotFound>(e.value)) code = "NOT_FOUND";
  if (std::holds_alternative<E::AlreadyExists>(e.value) ||
      std::holds_alternative<E::Invalid>(e.value))
    code = "INVALID";
  if (std::holds_alternative<E::Runner>(e.value)) code = "PROCESS";
  return {std::move(code), e.message()};
}

std::expected<std::vector<BackgroundTaskDto>, ErrorDto> background_task_list_dto(
    domain::BackgroundTaskStore& store, const domain::ProjectId& project,
    const std::optional<domain::AgentId>& agent) {
  // Only the project's own documents are read, so another project's that
  // cannot be read fails nothing here. Open tasks are listed for the named
  // agent only; undelivered completions always.
  auto listed = store.list_for_project(project);
  if (!listed) return std::unexpected(background_error(listed.error()));
  std::vector<BackgroundTaskDto> out;
  for (const auto& t : *listed) {
    if (agent && t.owner_agent_id != *agent) continue;
    if (!domain::is_terminal(t.state) && !agent) continue;
    out.push_back(background_task_dto(t));
  }
  return out;
}

}  // namespace kavo::backend::dto
