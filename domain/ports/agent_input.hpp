// Ports through which the application hands work to a running agent and
// learns whether it is busy: the input mediator, the agent inbox, the
// mailbox of reply tickets, the wake port, the ticket assistant's context
// provider and the tool invoker of HTTP chat sessions.
//
// An agent is named by its RuntimeAgentKey. Every port may be called from
// any thread, and each operation is atomic with respect to the others on
// the same agent. Operations of the mediator, inbox and mailbox return at
// once; waking, context preparation and tool calls block.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/processes.hpp"
#include "json/value.hpp"

namespace kavo::domain {

// The error of the agent wake port.
struct WakeError {
  struct AgentBusy {
    static constexpr std::string_view kText = "agent {} is busy; wake skipped";
    AgentId agent;
  };
  struct NoPendingItem {
    static constexpr std::string_view kText = "no pending inbox item for agent {}";
    AgentId agent;
  };
  // "item={} kind={} source={} reason={}".
  struct UnexpectedItem {
    static constexpr std::string_view kText = "unexpected inbox item for wake: {}";
    std::string text;
  };
  struct Session {
    static constexpr std::string_view kText = "wake session failed: {}";
    std::string text;
  };
  struct Store {
    static constexpr std::string_view kText = "wake store failed: {}";
    std::string text;
  };
  struct InvalidTask {
    static constexpr std::string_view kText = "wake task invalid: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(WakeError, AgentBusy, NoPendingItem, UnexpectedItem, Session, Store, InvalidTask);
};

// The error of the tool invoker of HTTP chat sessions.
struct ToolInvocationError {
  struct NotFound {
    static constexpr std::string_view kText = "tool not found: {}";
    std::string name;
  };
  struct InvalidArguments {
    static constexpr std::string_view kText = "tool invalid arguments: {}";
    std::string text;
  };
  struct Rejected {
    static constexpr std::string_view kText = "tool rejected: {}";
    std::string text;
  };
  struct Execution {
    static constexpr std::string_view kText = "tool execution failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(ToolInvocationError, NotFound, InvalidArguments, Rejected, Execution);
};

// The error of the ticket-assistant context provider.
struct AssistantContextError {
  struct NotFound {
    static constexpr std::string_view kText = "assistant context not found";
  };
  struct Store {
    static constexpr std::string_view kText = "assistant context store failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(AssistantContextError, NotFound, Store);
};

// One tool an HTTP chat session may offer its model.
struct ToolSpec {
  // For example "kavo_ask_agent".
  std::string name;
  std::string description;
  // The JSON Schema of the tool's arguments.
  json::Value parameters;
};

// Why an agent is woken.
struct WakeReason {
  // A background task the agent owns has finished.
  struct BackgroundCompletion {
    TaskId task_id;
    friend bool operator==(const BackgroundCompletion&, const BackgroundCompletion&) = default;
  };
  // This item of the agent's inbox is to be delivered.
  struct InboxItem {
    TicketId item_id;
    friend bool operator==(const InboxItem&, const InboxItem&) = default;
  };
  using Variant = std::variant<BackgroundCompletion, InboxItem>;

  template <AlternativeOf<Variant> V>
  WakeReason(V&& v) : value(std::forward<V>(v)) {}
  friend bool operator==(const WakeReason&, const WakeReason&) = default;

  Variant value;
};

// "BackgroundCompletion { task_id: <uuid> }" or "InboxItem { item_id: <uuid> }".
std::string debug_string(const WakeReason& reason);

// The pending reply of a queued ticket, owned by whoever enqueued it.
class ReplyWaiter {
 public:
  virtual ~ReplyWaiter() = default;
  // Blocks until the ticket is resolved; a ticket dropped without a
  // resolution gives the MailboxError kReplyChannelClosed.
  virtual Result<TurnResolution, MailboxError> wait() = 0;
  // As `wait`, giving up at the deadline: none while still unresolved.
  virtual std::optional<Result<TurnResolution, MailboxError>> wait_until(
      std::chrono::steady_clock::time_point deadline) = 0;
};

inline constexpr std::string_view kReplyChannelClosed =
    "reply channel closed before a result was rendered";

// The gate through which every message reaches an agent's turn. A missing
// agent, binding or ticket makes an operation do nothing.
class InputMediator {
 public:
  virtual ~InputMediator() = default;
  // Starts the agent's busy turn with the ticket when idle (arming its
  // liveness watch, publishing AgentBusyChanged, delivering the text), or
  // only queues it when busy. The ticket is queued before this returns.
  // Delivery waits while the cold-start gate is armed.
  virtual std::unique_ptr<ReplyWaiter> enqueue(const RuntimeAgentKey& key, Ticket ticket) = 0;
  // As `enqueue` without delivering the text: the caller delivers it.
  virtual std::unique_ptr<ReplyWaiter> enqueue_silent(const RuntimeAgentKey& key,
                                                      Ticket ticket) = 0;
  // The terminal deliveries are typed into.
  virtual void bind_handle(const RuntimeAgentKey& key, SessionId handle) = 0;
  virtual void bind_handle_with_submit(const RuntimeAgentKey& key, SessionId handle,
                                       const SubmitConfig& submit) = 0;
  // True when the mediator types into terminals and the agent has one bound.
  virtual bool delivers_turn(const RuntimeAgentKey& key) = 0;
  // Arms the cold-start gate while the agent's program starts.
  virtual void mark_starting(const RuntimeAgentKey& key) = 0;
  // Releases the gate: a deferred delivery is made now, or the next
  // enqueue delivers at once. Either way a ticket is delivered once.
  virtual void release_cold_start(const RuntimeAgentKey& key) = 0;
  // While a client's view is attached, deliveries are published as
  // DelegationReady for it to type.
  virtual void set_front_attached(const RuntimeAgentKey& key, bool attached) = 0;
  // Writes the escape byte to the bound terminal; write failures ignored.
  virtual void preempt(const RuntimeAgentKey& key) = 0;
  virtual void mark_idle(const RuntimeAgentKey& key) = 0;
  // The turn ended without a reply: idle, and a grace period for a ticket
  // in flight.
  virtual void turn_ended(const RuntimeAgentKey& key) = 0;
  // Activity now; clears a stalled flag (publishing AgentLivenessChanged).
  virtual void mark_alive(const RuntimeAgentKey& key) = 0;
  // Applies from the agent's next turn; none: never stalled.
  virtual void set_stall_threshold(const RuntimeAgentKey& key,
                                   std::optional<std::uint32_t> threshold_ms) = 0;
  // Idle for an agent never seen.
  virtual AgentBusyState busy_state(const RuntimeAgentKey& key) = 0;
};

// The bounded inbox of each agent (capacity KAVO_AGENT_INBOX_CAPACITY,
// default 100 pending tickets).
class AgentInbox {
 public:
  virtual ~AgentInbox() = default;
  // The item must target the key's agent. When the inbox is full, items
  // from a background task or the system, and completions and resume
  // notices, are answered FullDurable (not kept: the offerer keeps them);
  // others fail. A queued item becomes a mailbox ticket and
  // AgentInboxQueued is published.
  virtual Result<InboxReceipt, InboxError> enqueue_message(const RuntimeAgentKey& key,
                                                           InboxItem item) = 0;
  // Removes the oldest item with its ticket; publishes AgentInboxDrained.
  virtual std::optional<InboxItem> dequeue_next(const RuntimeAgentKey& key) = 0;
  virtual AgentInboxSnapshot snapshot(const RuntimeAgentKey& key) = 0;
};

// Per-agent first-in first-out queues of tickets that await a reply.
class AgentMailbox {
 public:
  virtual ~AgentMailbox() = default;
  virtual std::unique_ptr<ReplyWaiter> enqueue(const RuntimeAgentKey& key, Ticket ticket) = 0;
  // Resolves the head ticket with the reply; fails without one.
  virtual Result<void, MailboxError> resolve(const RuntimeAgentKey& key, std::string reply) = 0;
  // Resolves that ticket wherever it stands.
  virtual Result<void, MailboxError> resolve_ticket(const RuntimeAgentKey& key, TicketId ticket,
                                                    std::string reply) = 0;
  // Retires the head ticket when it is that one; its waiter sees the reply
  // channel closed.
  virtual void cancel_head(const RuntimeAgentKey& key, TicketId ticket) = 0;
  virtual void complete_without_reply(const RuntimeAgentKey& key, TicketId ticket) = 0;
};

class AgentQueueSnapshot {
 public:
  virtual ~AgentQueueSnapshot() = default;
  // Oldest first; empty for an agent without a queue.
  virtual std::vector<QueuedTicketSnapshot> queue_for(const RuntimeAgentKey& key) = 0;
};

// Wakes an idle agent with the inbox item the reason names: the head of
// its inbox must be that item (or that task's completion). A busy agent is
// `AgentBusy`, an empty inbox `NoPendingItem`, another head item
// `UnexpectedItem`.
class AgentWakePort {
 public:
  virtual ~AgentWakePort() = default;
  virtual Result<void, WakeError> wake_agent(const Project& project, AgentId agent,
                                             const WakeReason& reason) = 0;
};

class AssistantContextProvider {
 public:
  virtual ~AssistantContextProvider() = default;
  // File name "ticket-assistant.md"; the third text is the project root.
  virtual Result<PreparedContext, AssistantContextError> prepare_ticket_assistant_context(
      const Project& project, const Issue& issue) = 0;
};

// The text of every call to a tool invoker that is not bound yet.
inline constexpr std::string_view kToolInvokerUnbound = "ToolInvoker OpenAI non initialisé";

// The tools of an OpenAI-compatible chat session. The session offers
// exactly `tools()` to its model and passes each call through `call`.
class ToolInvoker {
 public:
  virtual ~ToolInvoker() = default;
  virtual std::vector<ToolSpec> tools() = 0;
  // `arguments` holds a JSON object; text that is not JSON is
  // `InvalidArguments`.
  virtual Result<std::string, ToolInvocationError> call(std::string_view name,
                                                        std::string_view arguments) = 0;
};

}  // namespace kavo::domain
