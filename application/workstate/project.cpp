#include "application/workstate/project.hpp"

#include <algorithm>
#include <map>

#include "base/overloaded.hpp"
#include "base/utf8.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/agent_queue_snapshot.hpp"
#include "domain/ports/background_task_store.hpp"
#include "domain/ports/conversation_log.hpp"
#include "domain/ports/handoff_store.hpp"
#include "domain/ports/input_mediator.hpp"
#include "domain/project.hpp"
#include "domain/validation.hpp"
#include "domain/work/mailbox.hpp"

namespace kavo::application {

namespace {

constexpr std::size_t kTaskPreviewChars = 160;
constexpr std::size_t kObjectivePreviewChars = 160;
constexpr std::size_t kTurnPreviewChars = 220;
constexpr std::size_t kSummaryPreviewChars = 480;
constexpr std::size_t kRecentTurns = 3;

std::uint64_t chars(std::string_view s) { return domain::validation::count_chars(s); }

AgentTicketState ticket_state(const domain::QueuedTicketSnapshot& t,
                              std::optional<domain::TicketId> in_progress) {
  domain::InputSource source = domain::HumanInput{};
  if (t.requester_agent_id) source = domain::AgentInput{*t.requester_agent_id};
  return AgentTicketState{
      t.id,
      t.conversation_id,
      t.position,
      in_progress == t.id ? TicketWorkStatus::InProgress : TicketWorkStatus::Queued,
      source,
      t.requester_label,
      preview(t.task, kTaskPreviewChars),
      chars(t.task)};
}

ConversationTurnWorkPreview turn_preview(const domain::ConversationTurn& t) {
  return ConversationTurnWorkPreview{t.role, t.source, t.at_ms, preview(t.text, kTurnPreviewChars),
                                     chars(t.text)};
}

}  // namespace

std::string preview(std::string_view text, std::size_t max) {
  std::string out;
  std::size_t count = 0;
  bool pending_blank = false;
  for (std::size_t i = 0; i < text.size() && count < max;) {
    const auto c = decode_utf8(text, i);
    if (domain::validation::is_white_space(c.value)) {
      pending_blank = !out.empty();
    } else {
      if (pending_blank) {
        out += ' ';
        pending_blank = false;
        if (++count == max) break;
      }
      out.append(text.substr(i, c.length));
      ++count;
    }
    i += c.length;
  }
  return out;
}

AgentBackgroundTaskState task_state(const domain::BackgroundTask& task) {
  AgentBackgroundTaskState out;
  out.task_id = task.id;
  out.kind = std::string(domain::wire_name(task.kind));
  out.state = task.state;
  out.created_at_ms = task.created_at_ms;
  out.updated_at_ms = task.updated_at_ms;
  if (task.result) {
    std::visit(Overloaded{
                   [&](const domain::TaskSuccess& r) {
                     out.exit_code = r.exit_code;
                     out.summary = r.summary;
                     out.stdout_tail = r.stdout_tail;
                     out.stderr_tail = r.stderr_tail;
                   },
                   [&](const domain::TaskFailure& r) {
                     out.exit_code = r.exit_code;
                     out.summary = r.error;
                     out.stdout_tail = r.stdout_tail;
                     out.stderr_tail = r.stderr_tail;
                   },
                   [&](const domain::TaskCancelled& r) { out.summary = r.reason; },
                   [&](const domain::TaskExpired& r) { out.summary = r.reason; },
               },
               *task.result);
  }
  return out;
}

GetProjectWorkState GetProjectWorkState::with_conversation_sources(
    std::shared_ptr<HandoffProvider> handoffs, std::shared_ptr<ConversationLogProvider> logs) && {
  handoffs_ = std::move(handoffs);
  logs_ = std::move(logs);
  return std::move(*this);
}

GetProjectWorkState GetProjectWorkState::with_background_tasks(
    std::shared_ptr<domain::BackgroundTaskStore> tasks) && {
  tasks_ = std::move(tasks);
  return std::move(*this);
}

AppResult<ProjectWorkState> GetProjectWorkState::execute(const domain::Project& project) {
  const domain::AgentManifest manifest = KAVO_TRY(ports_.contexts->load_manifest(project));

  std::map<domain::AgentId, LiveWorkSession> live;
  for (const auto& row : ports_.sessions.live_agent_snapshots())
    if (row.project_id == project.id)
      live.try_emplace(row.agent_id, LiveWorkSession{row.node_id, row.session_id, row.kind});

  // Only this project's documents: a task of another project that shares
  // an agent id is not this panel's, and another project's unreadable
  // document hides nothing here.
  ProjectWorkState out;
  std::vector<domain::BackgroundTask> project_tasks;
  if (tasks_) {
    if (auto listed = tasks_->list_for_project(project.id))
      project_tasks = std::move(*listed);
    else
      out.background_tasks_error = listed.error().message();
  }

  for (const auto& entry : manifest.agents) {
    auto agent = entry.to_agent();
    if (!agent) return std::unexpected(AppError::Invalid{agent.error().message()});
    AgentWorkState state;
    state.agent_id = agent->id;
    state.name = agent->name;
    state.profile_id = agent->profile_id;
    if (auto it = live.find(agent->id); it != live.end()) state.live = it->second;
    const domain::RuntimeAgentKey key{project.id, agent->id};
    state.busy = ports_.mediator->busy_state(key);
    std::optional<domain::TicketId> in_progress;
    if (const auto* busy = std::get_if<domain::AgentBusy>(&state.busy)) in_progress = busy->ticket;
    for (const auto& t : ports_.queues->queue_for(key))
      state.tickets.push_back(ticket_state(t, in_progress));

    // Listed by creation time, then id.
    for (const auto& t : project_tasks)
      if (t.owner_agent_id == agent->id) state.background_tasks.push_back(task_state(t));
    out.agents.push_back(std::move(state));
  }
  out.conversations = summarise_conversations(project, out.agents);
  return out;
}

std::vector<ConversationWorkSummary> GetProjectWorkState::summarise_conversations(
    const domain::Project& project, const std::vector<AgentWorkState>& agents) {
  std::vector<domain::ConversationId> ids;
  for (const auto& a : agents)
    for (const auto& t : a.tickets)
      if (std::find(ids.begin(), ids.end(), t.conversation_id) == ids.end())
        ids.push_back(t.conversation_id);
  if (ids.empty()) return {};

  const std::string& root = project.root.text();
  std::shared_ptr<domain::HandoffStore> handoffs =
      handoffs_ ? handoffs_->handoff_store_for(root) : nullptr;
  std::shared_ptr<domain::ConversationLog> log =
      logs_ ? logs_->conversation_log_for(root) : nullptr;

  auto recent_turns =
      [&](domain::ConversationId id) -> std::optional<std::vector<ConversationTurnWorkPreview>> {
    if (!log) return std::nullopt;
    auto turns = log->last(id, kRecentTurns);
    if (!turns) return std::nullopt;
    std::vector<ConversationTurnWorkPreview> out;
    for (std::size_t i = 0; i < turns->size() && i < kRecentTurns; ++i)
      out.push_back(turn_preview((*turns)[i]));
    return out;
  };

  std::vector<ConversationWorkSummary> out;
  for (const auto id : ids) {
    ConversationWorkSummary s;
    s.conversation_id = id;
    auto loaded = handoffs ? handoffs->load(id)
                           : domain::StoreResult<std::optional<domain::Handoff>>(std::nullopt);
    if (loaded && *loaded) {
      const domain::Handoff& h = **loaded;
      s.status = ConversationPreviewStatus::Ready;
      if (h.objective) s.objective_preview = preview(*h.objective, kObjectivePreviewChars);
      s.summary_preview = preview(h.summary, kSummaryPreviewChars);
      s.summary_len = chars(h.summary);
      s.up_to = h.up_to;
    } else if (loaded) {
      s.status = ConversationPreviewStatus::Missing;
      s.recent_turns = recent_turns(id).value_or(std::vector<ConversationTurnWorkPreview>{});
    } else if (auto turns = recent_turns(id)) {
      s.status = ConversationPreviewStatus::Partial;
      s.recent_turns = std::move(*turns);
    } else {
      s.status = ConversationPreviewStatus::Unavailable;
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace kavo::application
