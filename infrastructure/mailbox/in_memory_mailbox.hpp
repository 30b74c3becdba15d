// The process's queues of tickets that wait for an agent's reply, one
// first-in first-out queue per running agent, in memory only. Every
// operation writes one "[mailbox] ..." line through diag.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "domain/permission/permission.hpp"
#include "domain/ports/agent_mailbox.hpp"
#include "domain/ports/agent_queue_snapshot.hpp"
#include "domain/work/mailbox.hpp"
#include "infrastructure/mailbox/reply_channel.hpp"

namespace kavo::infrastructure {

class InMemoryMailbox final : public domain::AgentMailbox, public domain::AgentQueueSnapshot {
 public:
  InMemoryMailbox() = default;

  // The id of the ticket at the head of the key's queue.
  std::optional<domain::TicketId> head_ticket(const domain::RuntimeAgentKey& key);
  std::size_t pending(const domain::RuntimeAgentKey& key);

  // The receiver is a ReplyReceiver.
  std::unique_ptr<domain::ReplyWaiter> enqueue(const domain::RuntimeAgentKey& key,
                                               domain::Ticket ticket) override;
  ReplyReceiver enqueue_ticket(const domain::RuntimeAgentKey& key, domain::Ticket ticket);
  Result<void, domain::MailboxError> resolve(const domain::RuntimeAgentKey& key,
                                             std::string reply) override;
  Result<void, domain::MailboxError> resolve_ticket(const domain::RuntimeAgentKey& key,
                                                    domain::TicketId ticket,
                                                    std::string reply) override;
  void cancel_head(const domain::RuntimeAgentKey& key, domain::TicketId ticket) override;
  void complete_without_reply(const domain::RuntimeAgentKey& key, domain::TicketId ticket) override;

  std::vector<domain::QueuedTicketSnapshot> queue_for(const domain::RuntimeAgentKey& key) override;

 private:
  struct Slot {
    domain::Ticket ticket;
    ReplySender sender;
  };

  std::mutex mutex_;
  std::unordered_map<domain::RuntimeAgentKey, std::deque<Slot>> queues_;
};

}  // namespace kavo::infrastructure
