#include "application/terminal/registry.hpp"

#include "domain/permission/tool_policy.hpp"
#include "domain/ports/agent_session.hpp"

namespace kavo::application {

using domain::AgentId;
using domain::NodeId;
using domain::ProjectId;
using domain::SessionId;

std::string_view live_session_kind_text(LiveSessionKind kind) {
  return kind == LiveSessionKind::Pty ? "pty" : "structured";
}

// ------------------------------------------------------------ launch guards

struct LaunchGuard::Slot {
  std::mutex mutex;
  // Holders and waiters; the slot goes when the last lets go.
  std::size_t users = 0;
};

LaunchGuard::LaunchGuard(LaunchGuards* owner, domain::RuntimeAgentKey key,
                         std::shared_ptr<Slot> slot)
    : owner_(owner), key_(key), slot_(std::move(slot)) {}

LaunchGuard::LaunchGuard(LaunchGuard&& other) noexcept
    : owner_(other.owner_), key_(other.key_), slot_(std::move(other.slot_)) {
  other.owner_ = nullptr;
}

LaunchGuard::~LaunchGuard() {
  if (!slot_) return;
  slot_->mutex.unlock();
  owner_->release(key_);
}

LaunchGuard LaunchGuards::acquire(ProjectId project, AgentId agent) {
  const domain::RuntimeAgentKey key{project, agent};
  std::shared_ptr<LaunchGuard::Slot> slot;
  {
    std::lock_guard lock(mutex_);
    auto& s = slots_[key];
    if (!s) s = std::make_shared<LaunchGuard::Slot>();
    ++s->users;
    slot = s;
  }
  slot->mutex.lock();
  return LaunchGuard(this, key, std::move(slot));
}

void LaunchGuards::release(const domain::RuntimeAgentKey& key) {
  std::lock_guard lock(mutex_);
  auto it = slots_.find(key);
  if (it != slots_.end() && --it->second->users == 0) slots_.erase(it);
}

// ------------------------------------------------------------ terminals

namespace {

bool runs_agent(const TerminalEntry& e, ProjectId project, AgentId agent) {
  return e.project_id == project && e.session.agent_id == agent;
}

}  // namespace

void TerminalSessions::insert(SessionId handle, domain::TerminalSession session) {
  insert_in_project(ProjectId{}, handle, std::move(session));
}

void TerminalSessions::insert_in_project(ProjectId project_id, SessionId handle,
                                         domain::TerminalSession session) {
  std::lock_guard lock(sessions_mutex_);
  const SessionId id = session.id;
  sessions_.insert_or_assign(
      id, TerminalEntry{std::move(session), project_id, handle, std::chrono::steady_clock::now()});
}

void TerminalSessions::bind_conversation(domain::ConversationId conversation, SessionId session) {
  std::lock_guard lock(bindings_mutex_);
  bindings_.insert_or_assign(conversation, session);
}

std::optional<domain::TerminalSession> TerminalSessions::session(SessionId id) {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second.session;
}

std::optional<SessionId> TerminalSessions::handle(SessionId id) {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second.handle;
}

std::vector<SessionId> TerminalSessions::handles() {
  std::lock_guard lock(sessions_mutex_);
  std::vector<SessionId> out;
  out.reserve(sessions_.size());
  for (const auto& [id, e] : sessions_) out.push_back(e.handle);
  return out;
}

std::optional<SessionId> TerminalSessions::session_for_agent_in_project(ProjectId project,
                                                                        AgentId agent) {
  std::lock_guard lock(sessions_mutex_);
  for (const auto& [id, e] : sessions_)
    if (runs_agent(e, project, agent)) return e.session.id;
  return std::nullopt;
}

std::optional<NodeId> TerminalSessions::node_for_agent_in_project(ProjectId project,
                                                                  AgentId agent) {
  std::lock_guard lock(sessions_mutex_);
  for (const auto& [id, e] : sessions_)
    if (runs_agent(e, project, agent)) return e.session.node_id;
  return std::nullopt;
}

std::optional<domain::TerminalSession> TerminalSessions::rebind_agent_node_in_project(
    ProjectId project, AgentId agent, NodeId node) {
  std::lock_guard lock(sessions_mutex_);
  for (auto& [id, e] : sessions_) {
    if (!runs_agent(e, project, agent)) continue;
    e.session.node_id = node;
    return e.session;
  }
  return std::nullopt;
}

std::optional<TakenTerminal> TerminalSessions::take(SessionId id) {
  std::vector<domain::ConversationId> conversations;
  {
    std::lock_guard lock(bindings_mutex_);
    std::erase_if(bindings_, [&](const auto& b) {
      if (b.second != id) return false;
      conversations.push_back(b.first);
      return true;
    });
  }
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  TakenTerminal taken{std::move(it->second), std::move(conversations)};
  sessions_.erase(it);
  return taken;
}

std::optional<SessionId> TerminalSessions::remove(SessionId id) {
  auto taken = take(id);
  if (!taken) return std::nullopt;
  return taken->entry.handle;
}

void TerminalSessions::restore(TakenTerminal taken) {
  const SessionId id = taken.entry.session.id;
  {
    std::lock_guard lock(sessions_mutex_);
    if (!sessions_.try_emplace(id, std::move(taken.entry)).second) return;
  }
  std::lock_guard lock(bindings_mutex_);
  for (const auto c : taken.conversations) bindings_.try_emplace(c, id);
}

bool TerminalSessions::is_agent_live(ProjectId project, AgentId agent) {
  return session_for_agent_in_project(project, agent).has_value();
}

bool TerminalSessions::is_node_live(NodeId node) {
  std::lock_guard lock(sessions_mutex_);
  for (const auto& [id, e] : sessions_)
    if (e.session.node_id == node) return true;
  return false;
}

std::vector<TerminalEntry> TerminalSessions::agent_entries() {
  std::lock_guard lock(sessions_mutex_);
  std::vector<TerminalEntry> out;
  for (const auto& [id, e] : sessions_)
    if (e.session.agent_id) out.push_back(e);
  return out;
}

// ------------------------------------------------------------ structured

void StructuredSessions::insert_in_project(ProjectId project_id,
                                           std::shared_ptr<domain::AgentSession> session,
                                           AgentId agent_id, NodeId node_id) {
  if (!session) return;
  std::shared_ptr<domain::AgentSession> replaced;
  std::lock_guard lock(sessions_mutex_);
  const SessionId id = session->id();
  auto [it, inserted] =
      sessions_.try_emplace(id, StructuredEntry{session, project_id, agent_id, node_id});
  if (!inserted) {
    replaced = std::move(it->second.session);
    it->second = StructuredEntry{std::move(session), project_id, agent_id, node_id};
  }
}

std::shared_ptr<domain::AgentSession> StructuredSessions::session(SessionId id) {
  {
    std::lock_guard lock(sessions_mutex_);
    auto it = sessions_.find(id);
    if (it != sessions_.end()) return it->second.session;
  }
  std::lock_guard lock(assistants_mutex_);
  for (const auto& [ticket, a] : assistants_)
    if (a.session && a.session->id() == id) return a.session;
  return nullptr;
}

std::optional<StructuredEntry> StructuredSessions::take(SessionId id) {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  StructuredEntry e = std::move(it->second);
  sessions_.erase(it);
  return e;
}

std::shared_ptr<domain::AgentSession> StructuredSessions::remove(SessionId id) {
  if (auto e = take(id)) return std::move(e->session);
  std::lock_guard lock(assistants_mutex_);
  for (auto it = assistants_.begin(); it != assistants_.end(); ++it) {
    if (it->second.session && it->second.session->id() == id) {
      auto s = std::move(it->second.session);
      assistants_.erase(it);
      return s;
    }
  }
  return nullptr;
}

void StructuredSessions::restore(StructuredEntry entry) {
  if (!entry.session) return;
  std::lock_guard lock(sessions_mutex_);
  const SessionId id = entry.session->id();
  sessions_.try_emplace(id, std::move(entry));
}

std::optional<StructuredSessionMeta> StructuredSessions::meta_for_session(SessionId id) {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  const auto& e = it->second;
  return StructuredSessionMeta{e.project_id, e.agent_id, e.node_id, e.session->conversation_id()};
}

std::shared_ptr<domain::AgentSession> StructuredSessions::session_for_agent_in_project(
    ProjectId project, AgentId agent) {
  std::lock_guard lock(sessions_mutex_);
  for (const auto& [id, e] : sessions_)
    if (e.project_id == project && e.agent_id == agent) return e.session;
  return nullptr;
}

std::optional<SessionId> StructuredSessions::session_id_for_agent_in_project(ProjectId project,
                                                                             AgentId agent) {
  std::lock_guard lock(sessions_mutex_);
  for (const auto& [id, e] : sessions_)
    if (e.project_id == project && e.agent_id == agent) return e.session->id();
  return std::nullopt;
}

std::optional<NodeId> StructuredSessions::node_for_agent_in_project(ProjectId project,
                                                                    AgentId agent) {
  std::lock_guard lock(sessions_mutex_);
  for (const auto& [id, e] : sessions_)
    if (e.project_id == project && e.agent_id == agent) return e.node_id;
  return std::nullopt;
}

std::shared_ptr<domain::AgentSession> StructuredSessions::rebind_agent_node_in_project(
    ProjectId project, AgentId agent, NodeId node) {
  std::lock_guard lock(sessions_mutex_);
  for (auto& [id, e] : sessions_) {
    if (e.project_id == project && e.agent_id == agent) {
      e.node_id = node;
      return e.session;
    }
  }
  return nullptr;
}

std::shared_ptr<domain::AgentSession> StructuredSessions::insert_ticket_assistant(
    ProjectId project, std::uint64_t ticket, std::string requester,
    std::shared_ptr<domain::AgentSession> session) {
  std::lock_guard lock(assistants_mutex_);
  std::shared_ptr<domain::AgentSession> previous;
  auto it = assistants_.find({project, ticket});
  if (it != assistants_.end()) previous = std::move(it->second.session);
  assistants_.insert_or_assign({project, ticket},
                               TicketAssistantEntry{std::move(requester), std::move(session)});
  return previous;
}

std::optional<TicketAssistantEntry> StructuredSessions::remove_ticket_assistant(
    ProjectId project, std::uint64_t ticket, std::optional<domain::SessionId> only) {
  std::lock_guard lock(assistants_mutex_);
  auto it = assistants_.find({project, ticket});
  if (it == assistants_.end()) return std::nullopt;
  if (only && (!it->second.session || it->second.session->id() != *only)) return std::nullopt;
  TicketAssistantEntry e = std::move(it->second);
  assistants_.erase(it);
  return e;
}

std::optional<std::string> StructuredSessions::ticket_assistant_requester(ProjectId project,
                                                                          std::uint64_t ticket) {
  std::lock_guard lock(assistants_mutex_);
  auto it = assistants_.find({project, ticket});
  if (it == assistants_.end()) return std::nullopt;
  return it->second.requester;
}

bool StructuredSessions::is_agent_live(ProjectId project, AgentId agent) {
  return session_for_agent_in_project(project, agent) != nullptr;
}

bool StructuredSessions::is_node_live(NodeId node) {
  std::lock_guard lock(sessions_mutex_);
  for (const auto& [id, e] : sessions_)
    if (e.node_id == node) return true;
  return false;
}

std::vector<StructuredSessions::AgentRow> StructuredSessions::agent_rows() {
  std::lock_guard lock(sessions_mutex_);
  std::vector<AgentRow> out;
  out.reserve(sessions_.size());
  for (const auto& [id, e] : sessions_)
    out.push_back(AgentRow{e.project_id, e.agent_id, e.node_id, e.session->id()});
  return out;
}

// ------------------------------------------------------------ union

bool LiveSessions::is_agent_live(ProjectId project, AgentId agent) {
  if (terminal->session_for_agent_in_project(project, agent)) return true;
  return structured->session_for_agent_in_project(project, agent) != nullptr;
}

bool LiveSessions::is_node_live(NodeId node) {
  return terminal->is_node_live(node) || structured->is_node_live(node);
}

std::vector<LiveAgentSnapshot> LiveSessions::live_agent_snapshots() {
  std::vector<LiveAgentSnapshot> out;
  for (const auto& e : terminal->agent_entries())
    out.push_back(LiveAgentSnapshot{LiveSessionKind::Pty, e.project_id, *e.session.agent_id,
                                    e.session.node_id, e.session.id});
  for (const auto& r : structured->agent_rows())
    out.push_back(LiveAgentSnapshot{LiveSessionKind::Structured, r.project_id, r.agent_id,
                                    r.node_id, r.session_id});
  return out;
}

}  // namespace kavo::application
