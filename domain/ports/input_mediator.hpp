// The gate through which every message reaches an agent's turn.
//
// An agent is named by its RuntimeAgentKey. Safe from any thread; each operation
// returns at once and is atomic with respect to the others on the same agent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"
#include "domain/work/input.hpp"
#include "domain/ports/reply_waiter.hpp"

namespace kavo::domain {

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
  // Writes the escape byte to the bound terminal: true once it was written,
  // false when no terminal of the agent runs or the write failed.
  virtual bool preempt(const RuntimeAgentKey& key) = 0;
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

}  // namespace kavo::domain
