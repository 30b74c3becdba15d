#include "infrastructure/mailbox/in_memory_mailbox.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "diag/diag.hpp"

namespace kavo::infrastructure {

using domain::MailboxError;
using domain::RuntimeAgentKey;
using domain::TicketId;
using domain::TurnResolution;

std::optional<TicketId> InMemoryMailbox::head_ticket(const RuntimeAgentKey& key) {
  std::lock_guard lock(mutex_);
  auto it = queues_.find(key);
  if (it == queues_.end() || it->second.empty()) return std::nullopt;
  return it->second.front().ticket.id;
}

std::size_t InMemoryMailbox::pending(const RuntimeAgentKey& key) {
  std::lock_guard lock(mutex_);
  auto it = queues_.find(key);
  return it == queues_.end() ? 0 : it->second.size();
}

std::unique_ptr<domain::ReplyWaiter> InMemoryMailbox::enqueue(const RuntimeAgentKey& key,
                                                              domain::Ticket ticket) {
  return std::make_unique<ReplyReceiver>(enqueue_ticket(key, std::move(ticket)));
}

ReplyReceiver InMemoryMailbox::enqueue_ticket(const RuntimeAgentKey& key, domain::Ticket ticket) {
  auto [sender, receiver] = make_reply_channel();
  const TicketId id = ticket.id;
  std::size_t before = 0;
  {
    std::lock_guard lock(mutex_);
    auto& queue = queues_[key];
    before = queue.size();
    queue.push_back(Slot{std::move(ticket), std::move(sender)});
  }
  diag::diag(
      fmt::format("[mailbox] enqueue agent={} ticket={} queue_depth_before={} "
                  "queue_depth_after={}",
                  key, id, before, before + 1));
  return std::move(receiver);
}

Result<void, MailboxError> InMemoryMailbox::resolve(const RuntimeAgentKey& key, std::string reply) {
  std::unique_lock lock(mutex_);
  auto it = queues_.find(key);
  if (it == queues_.end() || it->second.empty()) {
    lock.unlock();
    diag::diag(fmt::format("[mailbox] resolve no-pending agent={} (réponse orpheline ?)", key));
    return std::unexpected(MailboxError::NoPendingRequest{key.agent});
  }
  auto& queue = it->second;
  const std::size_t before = queue.size();
  if (queue.front().sender.receiver_dropped()) {
    const TicketId head = queue.front().ticket.id;
    lock.unlock();
    diag::diag(fmt::format("[mailbox] resolve nobody-waits agent={} ticket={}", key, head));
    return std::unexpected(MailboxError::NobodyWaits{head});
  }
  Slot slot = std::move(queue.front());
  queue.pop_front();
  lock.unlock();
  diag::diag(
      fmt::format("[mailbox] resolve agent={} ticket={} queue_depth_before={} queue_depth_after={}",
                  key, slot.ticket.id, before, before - 1));
  slot.sender.send(TurnResolution{std::move(reply)});
  return {};
}

Result<void, MailboxError> InMemoryMailbox::resolve_ticket(const RuntimeAgentKey& key,
                                                           TicketId ticket, std::string reply) {
  std::unique_lock lock(mutex_);
  auto it = queues_.find(key);
  if (it == queues_.end() || it->second.empty()) {
    diag::diag(fmt::format("[mailbox] resolve_ticket no-queue agent={} ticket={}", key, ticket));
    return std::unexpected(MailboxError::NoPendingRequest{key.agent});
  }
  auto& queue = it->second;
  auto found = std::find_if(queue.begin(), queue.end(),
                            [&](const Slot& s) { return s.ticket.id == ticket; });
  if (found == queue.end()) {
    diag::diag(fmt::format("[mailbox] resolve_ticket no-match agent={} ticket={} queue_depth={}",
                           key, ticket, queue.size()));
    return std::unexpected(MailboxError::NoPendingRequest{key.agent});
  }
  if (found->sender.receiver_dropped()) {
    lock.unlock();
    diag::diag(
        fmt::format("[mailbox] resolve_ticket nobody-waits agent={} ticket={}", key, ticket));
    return std::unexpected(MailboxError::NobodyWaits{ticket});
  }
  const std::size_t before = queue.size();
  Slot slot = std::move(*found);
  queue.erase(found);
  lock.unlock();
  diag::diag(fmt::format(
      "[mailbox] resolve_ticket agent={} ticket={} queue_depth_before={} queue_depth_after={}", key,
      ticket, before, before - 1));
  slot.sender.send(TurnResolution{std::move(reply)});
  return {};
}

void InMemoryMailbox::cancel_head(const RuntimeAgentKey& key, TicketId ticket) {
  std::unique_lock lock(mutex_);
  auto it = queues_.find(key);
  if (it == queues_.end()) {
    diag::diag(
        fmt::format("[mailbox] cancel_head no-queue agent={} ticket={} "
                    "queue_depth_before=0 queue_depth_after=0 retired=false",
                    key, ticket));
    return;
  }
  auto& queue = it->second;
  const std::size_t before = queue.size();
  // A turn retires its own ticket even when another queued before it
  // ended later: left behind, it would stand at the head for ever.
  auto found = std::find_if(queue.begin(), queue.end(),
                            [&](const Slot& s) { return s.ticket.id == ticket; });
  const bool retired = found != queue.end();
  if (retired) queue.erase(found);  // drops the sender: the receiver sees the channel closed
  const std::size_t after = queue.size();
  if (queue.empty()) queues_.erase(it);
  lock.unlock();
  diag::diag(
      fmt::format("[mailbox] cancel_head agent={} ticket={} queue_depth_before={} "
                  "queue_depth_after={} retired={}",
                  key, ticket, before, after, retired));
}

void InMemoryMailbox::complete_without_reply(const RuntimeAgentKey& key, TicketId ticket) {
  std::unique_lock lock(mutex_);
  constexpr std::string_view kLine =
      "[mailbox] complete_without_reply agent={} ticket={} queue_depth_before={} "
      "queue_depth_after={} outcome={}";
  auto it = queues_.find(key);
  if (it == queues_.end()) {
    diag::diag(fmt::format(kLine, key, ticket, 0, 0, "skip-no-queue"));
    return;
  }
  auto& queue = it->second;
  const std::size_t before = queue.size();
  if (queue.empty() || queue.front().ticket.id != ticket) {
    diag::diag(fmt::format(kLine, key, ticket, before, before, "skip-not-head"));
    return;
  }
  if (queue.front().sender.receiver_dropped()) {
    diag::diag(fmt::format(kLine, key, ticket, before, before, "skip-closed"));
    return;
  }
  queue.front().sender.send(TurnResolution{std::nullopt});
  queue.pop_front();
  if (queue.empty()) queues_.erase(it);
  lock.unlock();
  diag::diag(fmt::format(kLine, key, ticket, before, before - 1, "sent"));
}

std::vector<domain::QueuedTicketSnapshot> InMemoryMailbox::queue_for(const RuntimeAgentKey& key) {
  std::vector<domain::QueuedTicketSnapshot> out;
  std::lock_guard lock(mutex_);
  auto it = queues_.find(key);
  if (it == queues_.end()) return out;
  out.reserve(it->second.size());
  std::size_t position = 0;
  for (const Slot& slot : it->second)
    out.push_back(domain::QueuedTicketSnapshot::of(slot.ticket, position++));
  return out;
}

}  // namespace kavo::infrastructure
