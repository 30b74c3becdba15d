#include "infrastructure/input/busy_tracker.hpp"

#include <fmt/core.h>

#include <vector>

#include "diag/diag.hpp"
#include "domain/events.hpp"
#include "domain/ports/agent_wake_port.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/pty_port.hpp"
#include "domain/work/liveness.hpp"

namespace kavo::infrastructure {

using domain::AgentBusy;
using domain::AgentBusyState;
using domain::AgentIdle;
using domain::DomainEvent;
using domain::RuntimeAgentKey;

BusyTracker::BusyTracker(std::shared_ptr<domain::EventBus> bus, std::optional<HeadlessSink> sink,
                         std::shared_ptr<InMemoryMailbox> mailbox, std::chrono::milliseconds grace,
                         std::shared_ptr<Workers> workers)
    : bus_(std::move(bus)),
      sink_(std::move(sink)),
      mailbox_(std::move(mailbox)),
      grace_(grace),
      workers_(std::move(workers)) {}

void BusyTracker::publish(DomainEvent event) {
  if (bus_) bus_->publish(std::move(event));
}

bool BusyTracker::start_turn(const RuntimeAgentKey& key, AgentBusyState state) {
  std::lock_guard lock(busy_mutex_);
  auto& current = busy_.try_emplace(key, AgentIdle{}).first->second;
  if (std::holds_alternative<AgentIdle>(current)) {
    diag::diag(fmt::format("[input-mediator] start_turn started agent={} state={}", key,
                           domain::debug_string(state)));
    current = std::move(state);
    return true;
  }
  diag::diag(fmt::format("[input-mediator] start_turn queued behind busy agent={}", key));
  return false;
}

void BusyTracker::arm_liveness(const RuntimeAgentKey& key,
                               std::optional<std::uint32_t> threshold_ms, std::uint64_t now_ms) {
  std::lock_guard lock(liveness_mutex_);
  liveness_[key] = LivenessState{threshold_ms, now_ms, false};
}

void BusyTracker::mark_idle(const RuntimeAgentKey& key) {
  AgentBusyState previous = AgentIdle{};
  {
    std::lock_guard lock(busy_mutex_);
    auto& state = busy_[key];
    previous = std::exchange(state, AgentIdle{});
  }
  if (std::holds_alternative<AgentBusy>(previous)) {
    diag::diag(fmt::format("[input-mediator] mark_idle turn ended agent={}", key));
    publish(domain::DomainEvent::AgentBusyChanged{key.agent, false});
  }
  bool was_stalled = false;
  {
    std::lock_guard lock(liveness_mutex_);
    if (auto it = liveness_.find(key); it != liveness_.end()) {
      was_stalled = it->second.stalled;
      liveness_.erase(it);
    }
  }
  if (was_stalled)
    publish(domain::DomainEvent::AgentLivenessChanged{key.agent, domain::AgentLiveness::Alive});
}

void BusyTracker::turn_ended(const RuntimeAgentKey& key) {
  std::optional<domain::TicketId> ticket;
  {
    std::lock_guard lock(busy_mutex_);
    if (auto it = busy_.find(key); it != busy_.end())
      if (const auto* busy = std::get_if<AgentBusy>(&it->second)) ticket = busy->ticket;
  }
  diag::diag(fmt::format(
      "[input-mediator] turn_ended agent={} no_reply_payload -> mark_idle + grace", key));
  mark_idle(key);
  if (!mailbox_ || !ticket) return;
  diag::diag(fmt::format("[input-mediator] turn_ended arming grace agent={} ticket={} grace_ms={}",
                         key, *ticket, grace_.count()));
  auto armed = workers_->spawn(
      [mailbox = mailbox_, grace = grace_, key, ticket = *ticket](const Workers::Stop& stop) {
        if (stop.sleep_for(grace)) mailbox->complete_without_reply(key, ticket);
      });
  // A stopped inbox ends its grace periods early, without completing.
  if (armed || armed.error().stopped) return;
  // Without a grace the ticket would hold the head of the agent's queue and
  // its sender would wait for ever: it is completed now.
  diag::diag(fmt::format("[input-mediator] turn_ended grace not armed agent={} ticket={} error={}",
                         key, *ticket, armed.error().text));
  mailbox_->complete_without_reply(key, *ticket);
}

void BusyTracker::mark_alive(const RuntimeAgentKey& key, std::uint64_t now_ms) {
  bool cleared = false;
  {
    std::lock_guard lock(liveness_mutex_);
    auto it = liveness_.find(key);
    if (it == liveness_.end()) return;
    it->second.last_sign_of_life_ms = now_ms;
    cleared = std::exchange(it->second.stalled, false);
  }
  if (cleared)
    publish(domain::DomainEvent::AgentLivenessChanged{key.agent, domain::AgentLiveness::Alive});
}

void BusyTracker::sweep_stalled(std::uint64_t now_ms) {
  std::vector<RuntimeAgentKey> stalled;
  {
    std::lock_guard lock(liveness_mutex_);
    for (auto& [key, state] : liveness_) {
      if (!state.stall_threshold_ms || state.stalled) continue;
      const std::uint64_t silence =
          now_ms > state.last_sign_of_life_ms ? now_ms - state.last_sign_of_life_ms : 0;
      if (silence > *state.stall_threshold_ms) {
        state.stalled = true;
        stalled.push_back(key);
      }
    }
  }
  for (const auto& key : stalled) {
    diag::diag(fmt::format("[input-mediator] liveness Alive->Stalled agent={}", key));
    publish(domain::DomainEvent::AgentLivenessChanged{key.agent, domain::AgentLiveness::Stalled});
  }
}

AgentBusyState BusyTracker::busy_state(const RuntimeAgentKey& key) {
  std::lock_guard lock(busy_mutex_);
  auto it = busy_.find(key);
  return it == busy_.end() ? AgentBusyState{AgentIdle{}} : it->second;
}

void BusyTracker::publish_deferred(const RuntimeAgentKey& key, DeferredDelegation delegation) {
  if (sink_) {
    auto back = (*sink_)(key, std::move(delegation));
    if (!back) {
      diag::diag(
          fmt::format("[input-mediator] delegationReady handled by headless sink agent={}", key));
      return;
    }
    delegation = std::move(*back);
  }
  if (!bus_) return;
  diag::diag(fmt::format(
      "[input-mediator] delegationReady -> write-portal agent={} ticket={} text_bytes={} "
      "submit_sequence={} submit_delay_ms={}",
      key, delegation.ticket, delegation.text.size(),
      describe_submit_sequence(delegation.submit_sequence),
      describe_delay(delegation.submit_delay_ms)));
  publish(domain::DomainEvent::DelegationReady{
      key.agent, delegation.ticket, std::move(delegation.text),
      std::move(delegation.submit_sequence), delegation.submit_delay_ms});
}

std::shared_ptr<BusyTracker> build_tracker(std::shared_ptr<domain::EventBus> bus,
                                           std::shared_ptr<domain::PtyPort> port,
                                           std::shared_ptr<TerminalHandles> handles,
                                           std::shared_ptr<FrontAttachedSet> front_attached,
                                           std::shared_ptr<InMemoryMailbox> mailbox,
                                           std::chrono::milliseconds grace,
                                           std::shared_ptr<Workers> workers) {
  std::optional<HeadlessSink> sink;
  if (port)
    sink =
        make_headless_sink(std::move(port), std::move(handles), std::move(front_attached), workers);
  return std::make_shared<BusyTracker>(std::move(bus), std::move(sink), std::move(mailbox), grace,
                                       std::move(workers));
}

}  // namespace kavo::infrastructure
