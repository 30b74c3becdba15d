// The per-agent queues of tickets that await a reply.
//
// An agent is named by its RuntimeAgentKey. Safe from any thread; each operation
// returns at once and is atomic with respect to the others on the same agent.
#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/reply_waiter.hpp"

namespace kavo::domain {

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
  // Retires that ticket wherever it stands; its waiter sees the reply
  // channel closed.
  virtual void cancel_head(const RuntimeAgentKey& key, TicketId ticket) = 0;
  virtual void complete_without_reply(const RuntimeAgentKey& key, TicketId ticket) = 0;
};

}  // namespace kavo::domain
