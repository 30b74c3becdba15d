#include "infrastructure/input/mediated_inbox.hpp"

#include <fmt/core.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "diag/diag.hpp"
#include "domain/events.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/pty_port.hpp"

namespace kavo::infrastructure {

using domain::InboxError;
using domain::InboxItem;
using domain::InboxReceipt;
using domain::InboxReceiptStatus;
using domain::RuntimeAgentKey;
using domain::Ticket;

std::size_t parse_inbox_capacity(const char* value) {
  if (value == nullptr) return kDefaultInboxCapacity;
  std::string_view text(value);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return kDefaultInboxCapacity;
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n == 0) return kDefaultInboxCapacity;
  return n;
}

std::size_t configured_inbox_capacity() {
  return parse_inbox_capacity(std::getenv("KAVO_AGENT_INBOX_CAPACITY"));
}

MediatedInbox::MediatedInbox(std::shared_ptr<InMemoryMailbox> mailbox,
                             std::shared_ptr<MillisClock> clock,
                             std::shared_ptr<domain::PtyPort> port, std::chrono::milliseconds grace)
    : port_(std::move(port)),
      clock_(std::move(clock)),
      capacity_(configured_inbox_capacity()),
      mailbox_(std::move(mailbox)),
      handles_(std::make_shared<TerminalHandles>()),
      front_attached_(std::make_shared<FrontAttachedSet>()),
      grace_(grace),
      workers_(std::make_shared<Workers>()) {}

std::unique_ptr<MediatedInbox> MediatedInbox::with_pty(std::shared_ptr<InMemoryMailbox> mailbox,
                                                       std::shared_ptr<MillisClock> clock,
                                                       std::shared_ptr<domain::PtyPort> port,
                                                       std::chrono::milliseconds grace) {
  std::unique_ptr<MediatedInbox> inbox(
      new MediatedInbox(std::move(mailbox), std::move(clock), std::move(port), grace));
  inbox->tracker_ = build_tracker(nullptr, inbox->port_, inbox->handles_, inbox->front_attached_,
                                  inbox->mailbox_, inbox->grace_, inbox->workers_);
  return inbox;
}

std::unique_ptr<MediatedInbox> MediatedInbox::with_events(std::unique_ptr<MediatedInbox> inbox,
                                                          std::shared_ptr<domain::EventBus> bus) {
  inbox->tracker_ =
      build_tracker(std::move(bus), inbox->port_, inbox->handles_, inbox->front_attached_,
                    inbox->mailbox_, inbox->grace_, inbox->workers_);
  return inbox;
}

MediatedInbox::~MediatedInbox() { workers_->stop_and_join(); }

std::unique_ptr<domain::ReplyWaiter> MediatedInbox::enqueue(const RuntimeAgentKey& key,
                                                            Ticket ticket) {
  return start(key, std::move(ticket), true);
}

std::unique_ptr<domain::ReplyWaiter> MediatedInbox::enqueue_silent(const RuntimeAgentKey& key,
                                                                   Ticket ticket) {
  return start(key, std::move(ticket), false);
}

std::unique_ptr<domain::ReplyWaiter> MediatedInbox::start(const RuntimeAgentKey& key, Ticket ticket,
                                                          bool deliver) {
  BusyTracker& tracker = *tracker_;
  const std::uint64_t now = clock_->now_ms();
  if (tracker.start_turn(key, domain::AgentBusy{ticket.id, now})) {
    std::optional<std::uint32_t> threshold;
    {
      std::lock_guard lock(thresholds_mutex_);
      if (auto it = thresholds_.find(key); it != thresholds_.end()) threshold = it->second;
    }
    tracker.arm_liveness(key, threshold, now);
    if (tracker.has_bus()) {
      tracker.publish(domain::DomainEvent::AgentBusyChanged{key.agent, true});
      if (deliver) {
        DeferredDelegation delegation{ticket.task, std::nullopt, std::nullopt, ticket.id};
        {
          std::lock_guard lock(submit_mutex_);
          if (auto it = submit_configs_.find(key); it != submit_configs_.end()) {
            delegation.submit_sequence = it->second.submit_sequence;
            delegation.submit_delay_ms = it->second.submit_delay_ms;
          }
        }
        auto& gate = tracker.gate();
        bool starting = false;
        {
          std::lock_guard lock(gate.starting_mutex);
          starting = gate.starting.contains(key);
        }
        bool latched = false;
        if (starting) {
          std::lock_guard lock(gate.latch_mutex);
          latched = gate.released_latch.erase(key) > 0;
        }
        if (starting && latched) {
          diag::diag(
              fmt::format("[input-mediator] enqueue sees released latch (cold-start, "
                          "reverse order) -> deliver now agent={} ticket={}",
                          key, ticket.id));
          {
            std::lock_guard lock(gate.starting_mutex);
            gate.starting.erase(key);
          }
          tracker.publish_deferred(key, std::move(delegation));
        } else if (starting) {
          std::lock_guard lock(gate.deferred_mutex);
          // A release that ran since the check above found nothing to
          // deliver and left its latch: deliver now, or the delegation
          // would wait for a release that never comes.
          bool released_since = false;
          {
            std::lock_guard latch_lock(gate.latch_mutex);
            released_since = gate.released_latch.erase(key) > 0;
          }
          if (released_since) {
            diag::diag(
                fmt::format("[input-mediator] enqueue sees released latch (cold-start, "
                            "reverse order) -> deliver now agent={} ticket={}",
                            key, ticket.id));
            tracker.publish_deferred(key, std::move(delegation));
          } else {
            diag::diag(
                fmt::format("[input-mediator] enqueue deferred (cold-start gate) agent={} "
                            "ticket={}",
                            key, ticket.id));
            gate.deferred.insert_or_assign(key, std::move(delegation));
          }
        } else {
          tracker.publish_deferred(key, std::move(delegation));
        }
      }
    }
  }
  return mailbox_->enqueue(key, std::move(ticket));
}

void MediatedInbox::record_handle(const RuntimeAgentKey& key, domain::SessionId handle) {
  std::lock_guard lock(handles_->mutex);
  handles_->map.insert_or_assign(key, handle);
}

void MediatedInbox::bind_handle(const RuntimeAgentKey& key, domain::SessionId handle) {
  diag::print_stderr(fmt::format("[input-mediator] bind handle agent={} handle={}", key, handle));
  record_handle(key, handle);
}

void MediatedInbox::bind_handle_with_submit(const RuntimeAgentKey& key, domain::SessionId handle,
                                            const domain::SubmitConfig& submit) {
  diag::print_stderr(
      fmt::format("[input-mediator] bind handle with submit agent={} handle={} submit_sequence={} "
                  "submit_delay_ms={}",
                  key, handle, describe_submit_sequence(submit.submit_sequence),
                  describe_delay(submit.submit_delay_ms)));
  record_handle(key, handle);
  std::lock_guard lock(submit_mutex_);
  submit_configs_.insert_or_assign(key, submit);
}

bool MediatedInbox::delivers_turn(const RuntimeAgentKey& key) {
  if (!port_) return false;
  return live_handle(*handles_, *port_, key).has_value();
}

void MediatedInbox::mark_starting(const RuntimeAgentKey& key) {
  diag::diag(fmt::format("[input-mediator] mark_starting cold-start gate armed agent={}", key));
  auto& gate = tracker_->gate();
  std::lock_guard lock(gate.starting_mutex);
  gate.starting.insert(key);
}

void MediatedInbox::release_cold_start(const RuntimeAgentKey& key) {
  BusyTracker& tracker = *tracker_;
  auto& gate = tracker.gate();
  bool was_starting = false;
  {
    std::lock_guard lock(gate.starting_mutex);
    was_starting = gate.starting.erase(key) > 0;
  }
  std::lock_guard deferred_lock(gate.deferred_mutex);
  if (auto it = gate.deferred.find(key); it != gate.deferred.end()) {
    DeferredDelegation delegation = std::move(it->second);
    gate.deferred.erase(it);
    diag::diag(
        fmt::format("[input-mediator] release_cold_start (mcp-ready) released deferred "
                    "delegation agent={} ticket={}",
                    key, delegation.ticket));
    tracker.publish_deferred(key, std::move(delegation));
  } else if (was_starting) {
    diag::diag(
        fmt::format("[input-mediator] release_cold_start before deferred enqueue "
                    "(cold-start) -> released latch agent={}",
                    key));
    std::lock_guard latch_lock(gate.latch_mutex);
    gate.released_latch.insert(key);
  }
}

void MediatedInbox::set_front_attached(const RuntimeAgentKey& key, bool attached) {
  std::lock_guard lock(front_attached_->mutex);
  if (attached) {
    diag::print_stderr(fmt::format("[input-mediator] front attached agent={}", key));
    front_attached_->set.insert(key);
  } else {
    diag::print_stderr(fmt::format("[input-mediator] front detached agent={}", key));
    front_attached_->set.erase(key);
  }
}

bool MediatedInbox::preempt(const RuntimeAgentKey& key) {
  diag::diag(fmt::format("[input-mediator] preempt agent={} (interrupt byte, no ticket)", key));
  if (!port_) return false;
  // Written after the lock: a terminal that takes no input must not block
  // every other agent's binding and delivery.
  const std::optional<domain::SessionId> handle = live_handle(*handles_, *port_, key);
  if (!handle) return false;
  static constexpr std::uint8_t kEscape[] = {0x1b};
  return port_->write(*handle, kEscape).has_value();
}

void MediatedInbox::mark_idle(const RuntimeAgentKey& key) { tracker_->mark_idle(key); }

void MediatedInbox::turn_ended(const RuntimeAgentKey& key) { tracker_->turn_ended(key); }

void MediatedInbox::mark_alive(const RuntimeAgentKey& key) {
  tracker_->mark_alive(key, clock_->now_ms());
}

void MediatedInbox::sweep_stalled() { tracker_->sweep_stalled(clock_->now_ms()); }

void MediatedInbox::set_stall_threshold(const RuntimeAgentKey& key,
                                        std::optional<std::uint32_t> threshold_ms) {
  std::lock_guard lock(thresholds_mutex_);
  thresholds_.insert_or_assign(key, threshold_ms);
}

domain::AgentBusyState MediatedInbox::busy_state(const RuntimeAgentKey& key) {
  return tracker_->busy_state(key);
}

namespace {

bool durable(const InboxItem& item) {
  return std::holds_alternative<domain::InboxSource::BackgroundTask>(item.source.value) ||
         std::holds_alternative<domain::InboxSource::System>(item.source.value) ||
         item.kind == domain::InboxItemKind::BackgroundCompletion ||
         item.kind == domain::InboxItemKind::ResumeNotice;
}

Ticket ticket_for(const InboxItem& item) {
  std::string label = "Kavo";
  std::optional<domain::AgentId> requester;
  if (std::holds_alternative<domain::InboxSource::Human>(item.source.value)) {
    label = "vous";
  } else if (const auto* agent = std::get_if<domain::InboxSource::Agent>(&item.source.value)) {
    label = agent->agent_id.to_string();
    requester = agent->agent_id;
  }
  Ticket ticket = Ticket::create(item.id, std::move(label), item.text);
  ticket.requester_agent_id = requester;
  return ticket;
}

}  // namespace

Result<InboxReceipt, InboxError> MediatedInbox::enqueue_message(const RuntimeAgentKey& key,
                                                                InboxItem item) {
  if (item.target_agent_id != key.agent)
    return std::unexpected(InboxError::TargetMismatch{item.target_agent_id, key.agent});
  const domain::TicketId id = item.id;
  std::size_t depth = 0;
  {
    // Held from the capacity check to the queueing, so that offers made at
    // once cannot queue past the capacity.
    std::lock_guard lock(items_mutex_);
    depth = mailbox_->pending(key);
    if (depth >= capacity_) {
      if (durable(item))
        return InboxReceipt{id, key.agent, key, depth, InboxReceiptStatus::FullDurable};
      return std::unexpected(InboxError::InboxFull{key.agent, capacity_});
    }
    Ticket ticket = ticket_for(item);
    items_.insert_or_assign(id, std::move(item));
    (void)mailbox_->enqueue_ticket(key, std::move(ticket));  // nobody waits for an item's reply
    depth = mailbox_->pending(key);
  }
  tracker_->publish(domain::DomainEvent::AgentInboxQueued{key.agent, depth});
  return InboxReceipt{id, key.agent, key, depth, InboxReceiptStatus::Queued};
}

std::optional<InboxItem> MediatedInbox::dequeue_next(const RuntimeAgentKey& key) {
  std::optional<InboxItem> item;
  {
    std::lock_guard lock(items_mutex_);
    auto head = mailbox_->head_ticket(key);
    if (!head) return std::nullopt;
    auto it = items_.find(*head);
    if (it == items_.end()) return std::nullopt;
    item = std::move(it->second);
    items_.erase(it);
    mailbox_->cancel_head(key, *head);
  }
  if (tracker_->has_bus())
    tracker_->publish(domain::DomainEvent::AgentInboxDrained{key.agent, snapshot(key).depth});
  return item;
}

domain::AgentInboxSnapshot MediatedInbox::snapshot(const RuntimeAgentKey& key) {
  domain::AgentInboxSnapshot out;
  out.agent_id = key.agent;
  out.key = key;
  std::lock_guard lock(items_mutex_);
  for (const auto& queued : mailbox_->queue_for(key))
    if (auto it = items_.find(queued.id); it != items_.end()) out.items.push_back(it->second);
  out.depth = mailbox_->pending(key);
  return out;
}

}  // namespace kavo::infrastructure
