// The records through which work reaches an agent as a turn: mailbox
// tickets and their queue snapshots, inbox items with their receipts and
// refusals, and the plan that resumes an agent after a session limit. The
// queues, capacities and timers themselves belong to the agent sessions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error_enum.hpp"
#include "domain/ids.hpp"
#include "domain/work/conversation.hpp"

namespace kavo::domain {

// One request queued for an agent that waits for the agent's reply.
struct Ticket {
  TicketId id;
  // How the requester is named to the agent; free text.
  std::string requester_label;
  std::string task;
  // Nil when the ticket belongs to no conversation.
  ConversationId conversation_id;
  std::optional<AgentId> requester_agent_id;

  // No conversation, no requester agent.
  static Ticket create(TicketId id, std::string requester_label, std::string task);

  friend bool operator==(const Ticket&, const Ticket&) = default;
};

struct QueuedTicketSnapshot {
  TicketId id;
  std::string requester_label;
  std::string task;
  ConversationId conversation_id;
  std::optional<AgentId> requester_agent_id;
  // From 0 at the head; a place past the 32-bit range reads as its maximum.
  std::uint32_t position = 0;

  static QueuedTicketSnapshot of(const Ticket& ticket, std::size_t position);

  friend bool operator==(const QueuedTicketSnapshot&, const QueuedTicketSnapshot&) = default;
};

// The snapshots of a queue, head first.
std::vector<QueuedTicketSnapshot> snapshot_queue(std::span<const Ticket> queue);

// How an agent's turn for a ticket ended: its reply, or none.
struct TurnResolution {
  std::optional<std::string> reply;
  friend bool operator==(const TurnResolution&, const TurnResolution&) = default;
};

struct MailboxError {
  struct NoPendingRequest {
    static constexpr std::string_view kText = "no pending request to reply to for agent {}";
    AgentId agent_id;
  };
  struct ReplyChannelClosed {
    static constexpr std::string_view kText = "reply channel closed before a result was rendered";
  };
  struct NobodyWaits {
    static constexpr std::string_view kText =
        "nobody waits for a reply to ticket {}: an ask is answered by the final message of the "
        "agent's turn";
    TicketId ticket;
  };
  KAVO_ERROR_ENUM(MailboxError, NoPendingRequest, ReplyChannelClosed, NobodyWaits);
};

enum class InboxItemKind : std::uint8_t {
  UserMessage,
  AgentDelegation,
  BackgroundCompletion,
  // Like a background completion, never refused for a full inbox.
  ResumeNotice,
};

struct InboxSource {
  struct Human {
    friend bool operator==(const Human&, const Human&) = default;
  };
  struct Agent {
    AgentId agent_id;
    friend bool operator==(const Agent&, const Agent&) = default;
  };
  struct BackgroundTask {
    TaskId task_id;
    friend bool operator==(const BackgroundTask&, const BackgroundTask&) = default;
  };
  struct System {
    friend bool operator==(const System&, const System&) = default;
  };
  std::variant<Human, Agent, BackgroundTask, System> value;

  friend bool operator==(const InboxSource&, const InboxSource&) = default;
};

// "UserMessage", ...
std::string debug_string(InboxItemKind kind);
// "Human", "Agent { agent_id: AgentId(<uuid>) }", ...
std::string debug_string(const InboxSource& source);

struct InboxItem {
  // The mailbox ticket made from the item has the same id.
  TicketId id;
  AgentId target_agent_id;
  InboxItemKind kind = InboxItemKind::UserMessage;
  InboxSource source;
  std::string text;
  // Ties the item to what it reports on (a completed task's id).
  std::optional<std::string> reference;
  std::uint64_t created_at_ms = 0;

  friend bool operator==(const InboxItem&, const InboxItem&) = default;
};

enum class InboxReceiptStatus : std::uint8_t {
  Queued,
  // The inbox was full and the item may not be refused: it was not kept,
  // and its offerer offers it again later.
  FullDurable,
};

struct InboxReceipt {
  TicketId item_id;
  AgentId agent_id;
  RuntimeAgentKey key;
  // Tickets in the queue: after queueing for Queued, at the offer for FullDurable.
  std::size_t depth = 0;
  InboxReceiptStatus status = InboxReceiptStatus::Queued;

  friend bool operator==(const InboxReceipt&, const InboxReceipt&) = default;
};

// How typed text is submitted to an agent's terminal: the sequence typed
// after the text, and the wait before it.
struct SubmitConfig {
  std::optional<std::string> submit_sequence;
  std::optional<std::uint32_t> submit_delay_ms;

  friend bool operator==(const SubmitConfig&, const SubmitConfig&) = default;
};

struct AgentInboxSnapshot {
  // Items whose tickets are queued, head first.
  std::vector<InboxItem> items;
  AgentId agent_id;
  RuntimeAgentKey key;
  // All queued tickets, also those that came from no inbox item.
  std::size_t depth = 0;

  friend bool operator==(const AgentInboxSnapshot&, const AgentInboxSnapshot&) = default;
};

struct InboxError {
  struct InboxFull {
    static constexpr std::string_view kText = "agent inbox full for {} (capacity {})";
    AgentId agent_id;
    std::size_t capacity = 0;
  };
  struct TargetMismatch {
    static constexpr std::string_view kText =
        "inbox item target {} does not match enqueue target {}";
    AgentId item_target;
    AgentId enqueue_target;
  };
  KAVO_ERROR_ENUM(InboxError, InboxFull, TargetMismatch);
};

// The session-limit service's record of a limit an agent hit.
struct SessionLimitNotice {
  enum class Origin : std::uint8_t { Detected, ConfirmedByUser };
  // When the provider said the limit lifts.
  std::optional<std::int64_t> resets_at_ms;
  std::int64_t observed_at_ms = 0;
  Origin origin = Origin::Detected;

  friend bool operator==(const SessionLimitNotice&, const SessionLimitNotice&) = default;
};

struct ResumePlan {
  std::optional<std::string> prompt;
  std::int64_t fire_at_ms = 0;

  friend bool operator==(const ResumePlan&, const ResumePlan&) = default;
};

// None without a reset time; otherwise the later of the reset time and now.
std::optional<ResumePlan> plan_resume(std::int64_t now_ms, const SessionLimitNotice& notice,
                                      std::optional<std::string> prompt);

}  // namespace kavo::domain
