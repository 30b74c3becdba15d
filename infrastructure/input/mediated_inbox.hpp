// The one gate through which every message reaches a running agent. As
// InputMediator it starts an idle agent's turn with a ticket, types the
// text into the agent's terminal (or has a client front type it), holds a
// first message back until the agent's MCP bridge is ready (the cold-start
// gate), and tracks busy turns and signs of life. As AgentInbox it queues
// work items for an agent while it may be busy, up to a capacity.
//
// Locks nest only as: deferred delegations before released latch;
// deferred delegations before front-attached set before handles; inbox
// items before the mailbox. No terminal is written under one of them: a
// delivery or an interrupt byte is written after the handle was copied out.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "domain/ports/agent_inbox.hpp"
#include "domain/ports/input_mediator.hpp"
#include "infrastructure/input/busy_tracker.hpp"
#include "infrastructure/input/delivery.hpp"
#include "infrastructure/input/millis_clock.hpp"
#include "infrastructure/input/workers.hpp"
#include "infrastructure/mailbox/in_memory_mailbox.hpp"

namespace kavo::infrastructure {

inline constexpr std::size_t kDefaultInboxCapacity = 100;

// KAVO_AGENT_INBOX_CAPACITY as an unsigned decimal (one leading "+" allowed);
// 100 when unset, malformed or 0.
std::size_t configured_inbox_capacity();
std::size_t parse_inbox_capacity(const char* value);

class MediatedInbox final : public domain::InputMediator, public domain::AgentInbox {
 public:
  // No event bus yet: turns are tracked but nothing is published or typed.
  // (Tests shorten the grace of `turn_ended`.)
  static std::unique_ptr<MediatedInbox> with_pty(std::shared_ptr<InMemoryMailbox> mailbox,
                                                 std::shared_ptr<MillisClock> clock,
                                                 std::shared_ptr<domain::PtyPort> port,
                                                 std::chrono::milliseconds grace = kTurnEndedGrace);
  // The same inbox with a tracker that publishes on `bus`; before first use.
  static std::unique_ptr<MediatedInbox> with_events(std::unique_ptr<MediatedInbox> inbox,
                                                    std::shared_ptr<domain::EventBus> bus);

  // Ends pending deliveries and grace periods and joins their threads.
  ~MediatedInbox() override;

  std::unique_ptr<domain::ReplyWaiter> enqueue(const domain::RuntimeAgentKey& key,
                                               domain::Ticket ticket) override;
  std::unique_ptr<domain::ReplyWaiter> enqueue_silent(const domain::RuntimeAgentKey& key,
                                                      domain::Ticket ticket) override;
  void bind_handle(const domain::RuntimeAgentKey& key, domain::SessionId handle) override;
  void bind_handle_with_submit(const domain::RuntimeAgentKey& key, domain::SessionId handle,
                               const domain::SubmitConfig& submit) override;
  bool delivers_turn(const domain::RuntimeAgentKey& key) override;
  void mark_starting(const domain::RuntimeAgentKey& key) override;
  void release_cold_start(const domain::RuntimeAgentKey& key) override;
  void set_front_attached(const domain::RuntimeAgentKey& key, bool attached) override;
  bool preempt(const domain::RuntimeAgentKey& key) override;
  void mark_idle(const domain::RuntimeAgentKey& key) override;
  void turn_ended(const domain::RuntimeAgentKey& key) override;
  void mark_alive(const domain::RuntimeAgentKey& key) override;
  void set_stall_threshold(const domain::RuntimeAgentKey& key,
                           std::optional<std::uint32_t> threshold_ms) override;
  domain::AgentBusyState busy_state(const domain::RuntimeAgentKey& key) override;

  Result<domain::InboxReceipt, domain::InboxError> enqueue_message(
      const domain::RuntimeAgentKey& key, domain::InboxItem item) override;
  std::optional<domain::InboxItem> dequeue_next(const domain::RuntimeAgentKey& key) override;
  domain::AgentInboxSnapshot snapshot(const domain::RuntimeAgentKey& key) override;

  // Run once a second by the inbox sweeper.
  void sweep_stalled();

  std::size_t capacity() const { return capacity_; }
  BusyTracker& tracker() { return *tracker_; }

 private:
  MediatedInbox(std::shared_ptr<InMemoryMailbox> mailbox, std::shared_ptr<MillisClock> clock,
                std::shared_ptr<domain::PtyPort> port, std::chrono::milliseconds grace);
  std::unique_ptr<domain::ReplyWaiter> start(const domain::RuntimeAgentKey& key,
                                             domain::Ticket ticket, bool deliver);
  void record_handle(const domain::RuntimeAgentKey& key, domain::SessionId handle);

  std::shared_ptr<domain::PtyPort> port_;
  std::shared_ptr<MillisClock> clock_;
  std::mutex submit_mutex_;
  std::unordered_map<domain::RuntimeAgentKey, domain::SubmitConfig> submit_configs_;
  std::mutex thresholds_mutex_;
  std::unordered_map<domain::RuntimeAgentKey, std::optional<std::uint32_t>> thresholds_;
  std::mutex items_mutex_;
  std::unordered_map<domain::TicketId, domain::InboxItem> items_;
  std::size_t capacity_;
  std::shared_ptr<InMemoryMailbox> mailbox_;
  std::shared_ptr<TerminalHandles> handles_;
  std::shared_ptr<FrontAttachedSet> front_attached_;
  std::chrono::milliseconds grace_;
  std::shared_ptr<Workers> workers_;
  std::shared_ptr<BusyTracker> tracker_;
};

}  // namespace kavo::infrastructure
