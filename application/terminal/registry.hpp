// The book of what runs where: every pseudo-terminal session (plain shells
// and agent programs) and every structured agent session of the process,
// with the layout cell that shows it. Shared by both doors, the launch
// pipelines, the orchestrator and the background threads.
//
// Each map has its own mutex, held only for the map operation; no operation
// holds two. The registries never start, stop or talk to a session: callers
// do, and record it here. Lookups by agent take the first match in the
// map's (unspecified) order.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "domain/ids.hpp"
#include "domain/terminal.hpp"
#include "domain/work/conversation.hpp"

namespace kavo::domain {
class AgentSession;
}

namespace kavo::application {

enum class LiveSessionKind : std::uint8_t { Pty, Structured };

// "pty" or "structured".
std::string_view live_session_kind_text(LiveSessionKind kind);

// Whether an agent or a layout cell has a live session now.
class LiveAgentRegistry {
 public:
  virtual ~LiveAgentRegistry() = default;
  virtual bool is_agent_live(domain::ProjectId project, domain::AgentId agent) = 0;
  virtual bool is_node_live(domain::NodeId node) = 0;
};

// Held by a launch from its live-session check to its registration, so
// that two launches of one agent cannot both register; released when
// destroyed.
class LaunchGuard {
 public:
  LaunchGuard(LaunchGuard&&) noexcept;
  LaunchGuard& operator=(LaunchGuard&&) = delete;
  ~LaunchGuard();

 private:
  friend class LaunchGuards;
  struct Slot;
  LaunchGuard(class LaunchGuards* owner, domain::RuntimeAgentKey key, std::shared_ptr<Slot> slot);
  class LaunchGuards* owner_;
  domain::RuntimeAgentKey key_;
  std::shared_ptr<Slot> slot_;
};

// One launch lock per (project, agent), made on first use and dropped when
// its last holder or waiter lets go.
class LaunchGuards {
 public:
  // Blocks while another launch of the same agent holds its guard.
  LaunchGuard acquire(domain::ProjectId project, domain::AgentId agent);

 private:
  friend class LaunchGuard;
  void release(const domain::RuntimeAgentKey& key);
  std::mutex mutex_;
  std::unordered_map<domain::RuntimeAgentKey, std::shared_ptr<LaunchGuard::Slot>> slots_;
};

struct TerminalEntry {
  domain::TerminalSession session;
  // Nil for a terminal registered without a project.
  domain::ProjectId project_id;
  // What the PTY port answered; the value for its write, resize and kill.
  domain::SessionId handle;
  // When it was registered, which is when its program was started.
  std::chrono::steady_clock::time_point registered{};
};

// An entry taken out of the registry with the conversations that were
// bound to it, so that both can be put back.
struct TakenTerminal {
  TerminalEntry entry;
  std::vector<domain::ConversationId> conversations;
};

class TerminalSessions final : public LiveAgentRegistry {
 public:
  // As insert_in_project with the nil project.
  void insert(domain::SessionId handle, domain::TerminalSession session);
  // Keyed by the session's id; an entry with that id is replaced.
  void insert_in_project(domain::ProjectId project_id, domain::SessionId handle,
                         domain::TerminalSession session);
  // At most one session per conversation: a later binding replaces.
  void bind_conversation(domain::ConversationId conversation, domain::SessionId session);
  std::optional<domain::TerminalSession> session(domain::SessionId id);
  std::optional<domain::SessionId> handle(domain::SessionId id);
  std::vector<domain::SessionId> handles();
  std::optional<domain::SessionId> session_for_agent_in_project(domain::ProjectId project,
                                                                domain::AgentId agent);
  std::optional<domain::NodeId> node_for_agent_in_project(domain::ProjectId project,
                                                          domain::AgentId agent);
  // The session as it is after the change.
  std::optional<domain::TerminalSession> rebind_agent_node_in_project(domain::ProjectId project,
                                                                      domain::AgentId agent,
                                                                      domain::NodeId node);
  // Forgets the conversations bound to the id (even when no entry has it),
  // then removes the entry and answers its handle.
  std::optional<domain::SessionId> remove(domain::SessionId id);
  // As `remove`, answering the whole entry and its bindings, for a caller
  // that may have to put them back.
  std::optional<TakenTerminal> take(domain::SessionId id);
  // Puts back what `take` answered (a failed kill), unless an entry with
  // its id was registered meanwhile; a conversation bound elsewhere since
  // keeps its new binding.
  void restore(TakenTerminal taken);

  bool is_agent_live(domain::ProjectId project, domain::AgentId agent) override;
  bool is_node_live(domain::NodeId node) override;

  // Every (project, agent session) row, for the live-agent snapshots.
  std::vector<TerminalEntry> agent_entries();

  LaunchGuards& launch_guards() { return launch_guards_; }

 private:
  std::mutex sessions_mutex_;
  std::unordered_map<domain::SessionId, TerminalEntry> sessions_;
  std::mutex bindings_mutex_;
  std::unordered_map<domain::ConversationId, domain::SessionId> bindings_;
  LaunchGuards launch_guards_;
};

struct StructuredEntry {
  std::shared_ptr<domain::AgentSession> session;
  domain::ProjectId project_id;
  domain::AgentId agent_id;
  domain::NodeId node_id;
};

struct TicketAssistantEntry {
  // The requester name the assistant's tool calls are authorised under.
  std::string requester;
  std::shared_ptr<domain::AgentSession> session;
};

struct StructuredSessionMeta {
  domain::ProjectId project_id;
  domain::AgentId agent_id;
  domain::NodeId node_id;
  // The provider's conversation id, when the session knows it.
  std::optional<std::string> conversation_id;
};

// The sessions' `id` and `conversation_id` are called under the maps'
// locks: they must answer from memory and never call back in here.
class StructuredSessions final : public LiveAgentRegistry {
 public:
  // Keyed by the session's id; a replaced entry's session is released,
  // not shut down.
  void insert_in_project(domain::ProjectId project_id,
                         std::shared_ptr<domain::AgentSession> session, domain::AgentId agent_id,
                         domain::NodeId node_id);
  // An agent session, else a ticket assistant's session with that id.
  std::shared_ptr<domain::AgentSession> session(domain::SessionId id);
  // As `session`, removing the entry found.
  std::shared_ptr<domain::AgentSession> remove(domain::SessionId id);
  // Puts back an agent entry taken out by `remove` (a failed shutdown),
  // unless one with its id was registered meanwhile.
  void restore(StructuredEntry entry);
  std::optional<StructuredEntry> take(domain::SessionId id);
  std::optional<StructuredSessionMeta> meta_for_session(domain::SessionId id);
  std::shared_ptr<domain::AgentSession> session_for_agent_in_project(domain::ProjectId project,
                                                                     domain::AgentId agent);
  std::optional<domain::SessionId> session_id_for_agent_in_project(domain::ProjectId project,
                                                                   domain::AgentId agent);
  std::optional<domain::NodeId> node_for_agent_in_project(domain::ProjectId project,
                                                          domain::AgentId agent);
  std::shared_ptr<domain::AgentSession> rebind_agent_node_in_project(domain::ProjectId project,
                                                                     domain::AgentId agent,
                                                                     domain::NodeId node);
  // Ticket assistants are keyed by project and ticket number, so ticket #3
  // of one project never replaces or closes #3 of another. Answers the
  // session registered for the key before (the caller shuts it down).
  std::shared_ptr<domain::AgentSession> insert_ticket_assistant(
      domain::ProjectId project, std::uint64_t ticket, std::string requester,
      std::shared_ptr<domain::AgentSession> session);
  // Given `only`, the entry goes only while it runs that session.
  std::optional<TicketAssistantEntry> remove_ticket_assistant(
      domain::ProjectId project, std::uint64_t ticket,
      std::optional<domain::SessionId> only = std::nullopt);
  std::optional<std::string> ticket_assistant_requester(domain::ProjectId project,
                                                        std::uint64_t ticket);

  bool is_agent_live(domain::ProjectId project, domain::AgentId agent) override;
  bool is_node_live(domain::NodeId node) override;

  struct AgentRow {
    domain::ProjectId project_id;
    domain::AgentId agent_id;
    domain::NodeId node_id;
    domain::SessionId session_id;
  };
  std::vector<AgentRow> agent_rows();

 private:
  std::mutex sessions_mutex_;
  std::unordered_map<domain::SessionId, StructuredEntry> sessions_;
  std::mutex assistants_mutex_;
  std::map<std::pair<domain::ProjectId, std::uint64_t>, TicketAssistantEntry> assistants_;
};

struct LiveAgentSnapshot {
  LiveSessionKind kind = LiveSessionKind::Pty;
  domain::ProjectId project_id;
  domain::AgentId agent_id;
  domain::NodeId node_id;
  domain::SessionId session_id;

  friend bool operator==(const LiveAgentSnapshot&, const LiveAgentSnapshot&) = default;
};

// The union of the two registries; cheap to build on the spot.
class LiveSessions final : public LiveAgentRegistry {
 public:
  LiveSessions(std::shared_ptr<TerminalSessions> terminal,
               std::shared_ptr<StructuredSessions> structured)
      : terminal(std::move(terminal)), structured(std::move(structured)) {}

  bool is_agent_live(domain::ProjectId project, domain::AgentId agent) override;
  bool is_node_live(domain::NodeId node) override;
  // Terminal rows, then structured rows; plain shells and ticket
  // assistants never appear. Not atomic across the two registries.
  std::vector<LiveAgentSnapshot> live_agent_snapshots();
  // The one launch lock of the agent, whichever registry it will enter.
  LaunchGuard guard_launch(domain::ProjectId project, domain::AgentId agent) {
    return terminal->launch_guards().acquire(project, agent);
  }

  std::shared_ptr<TerminalSessions> terminal;
  std::shared_ptr<StructuredSessions> structured;
};

}  // namespace kavo::application
