// A read-only picture of what one project's agents are doing: per agent of
// the manifest its live session, busy state, mailbox tickets and
// background tasks; per conversation of those tickets a short summary.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/conversation/providers.hpp"
#include "application/error.hpp"
#include "application/terminal/registry.hpp"
#include "domain/ids.hpp"
#include "domain/work/background_task.hpp"
#include "domain/work/conversation.hpp"
#include "domain/work/conversation_log.hpp"
#include "domain/work/input.hpp"

namespace kavo::domain {
class AgentContextStore;
class AgentQueueSnapshot;
class BackgroundTaskStore;
class InputMediator;
struct Project;
}  // namespace kavo::domain

namespace kavo::application {

// `text` with every run of white space folded into one blank (none at the
// ends), cut to its first `max` characters.
std::string preview(std::string_view text, std::size_t max);

struct LiveWorkSession {
  domain::NodeId node_id;
  domain::SessionId session_id;
  LiveSessionKind kind = LiveSessionKind::Pty;
  friend bool operator==(const LiveWorkSession&, const LiveWorkSession&) = default;
};

enum class TicketWorkStatus : std::uint8_t { InProgress, Queued };

struct AgentTicketState {
  domain::TicketId ticket_id;
  domain::ConversationId conversation_id;
  std::uint32_t position = 0;
  TicketWorkStatus status = TicketWorkStatus::Queued;
  // Human, or the requesting agent.
  domain::InputSource source;
  std::string requester_label;
  std::string task_preview;
  std::uint64_t task_len = 0;
  friend bool operator==(const AgentTicketState&, const AgentTicketState&) = default;
};

struct AgentBackgroundTaskState {
  domain::TaskId task_id;
  // The kind's tag: "command", "headlessRendezvous", "sessionResume", "maintenance".
  std::string kind;
  domain::BackgroundTaskState state = domain::BackgroundTaskState::Queued;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> summary;
  std::optional<std::string> stdout_tail;
  std::optional<std::string> stderr_tail;
  std::uint64_t created_at_ms = 0;
  std::uint64_t updated_at_ms = 0;
  friend bool operator==(const AgentBackgroundTaskState&,
                         const AgentBackgroundTaskState&) = default;
};

AgentBackgroundTaskState task_state(const domain::BackgroundTask& task);

struct AgentWorkState {
  domain::AgentId agent_id;
  std::string name;
  domain::ProfileId profile_id;
  std::optional<LiveWorkSession> live;
  domain::AgentBusyState busy;
  std::vector<AgentTicketState> tickets;
  std::vector<AgentBackgroundTaskState> background_tasks;
};

enum class ConversationPreviewStatus : std::uint8_t { Ready, Missing, Partial, Unavailable };

struct ConversationTurnWorkPreview {
  domain::TurnRole role = domain::TurnRole::Prompt;
  domain::InputSource source;
  std::uint64_t at_ms = 0;
  std::string text_preview;
  std::uint64_t text_len = 0;
  friend bool operator==(const ConversationTurnWorkPreview&,
                         const ConversationTurnWorkPreview&) = default;
};

struct ConversationWorkSummary {
  domain::ConversationId conversation_id;
  ConversationPreviewStatus status = ConversationPreviewStatus::Missing;
  std::optional<std::string> objective_preview;
  std::optional<std::string> summary_preview;
  std::uint64_t summary_len = 0;
  std::optional<domain::TurnId> up_to;
  std::vector<ConversationTurnWorkPreview> recent_turns;
};

struct ProjectWorkState {
  std::vector<AgentWorkState> agents;
  std::vector<ConversationWorkSummary> conversations;
  // Why the project's background tasks could not be read (then no agent
  // lists any): their state is unknown, not "none".
  std::optional<std::string> background_tasks_error;
};

struct GetProjectWorkStatePorts {
  std::shared_ptr<domain::AgentContextStore> contexts;
  LiveSessions sessions;
  std::shared_ptr<domain::InputMediator> mediator;
  std::shared_ptr<domain::AgentQueueSnapshot> queues;
};

class GetProjectWorkState {
 public:
  explicit GetProjectWorkState(GetProjectWorkStatePorts ports) : ports_(std::move(ports)) {}

  GetProjectWorkState with_conversation_sources(std::shared_ptr<HandoffProvider> handoffs,
                                                std::shared_ptr<ConversationLogProvider> logs) &&;
  GetProjectWorkState with_background_tasks(std::shared_ptr<domain::BackgroundTaskStore> tasks) &&;

  // Fails only when the manifest cannot be loaded or one of its entries is
  // invalid; every other source failure shows in the output instead.
  AppResult<ProjectWorkState> execute(const domain::Project& project);

 private:
  std::vector<ConversationWorkSummary> summarise_conversations(
      const domain::Project& project, const std::vector<AgentWorkState>& agents);

  GetProjectWorkStatePorts ports_;
  std::shared_ptr<HandoffProvider> handoffs_;
  std::shared_ptr<ConversationLogProvider> logs_;
  std::shared_ptr<domain::BackgroundTaskStore> tasks_;
};

}  // namespace kavo::application
