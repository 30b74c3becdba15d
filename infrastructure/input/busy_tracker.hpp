// Every running agent's input state in one shared record: whether it is
// busy with a turn (and for which ticket), whether it still shows signs of
// life during that turn, the cold-start gate's sets and deferred
// delegations, and the way a delegation is delivered.
//
// Each map and set has its own lock. Events are published after the lock
// they derive from is released.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "domain/work/input.hpp"
#include "infrastructure/input/delivery.hpp"
#include "infrastructure/input/workers.hpp"
#include "infrastructure/mailbox/in_memory_mailbox.hpp"

namespace kavo::infrastructure {

inline constexpr std::chrono::milliseconds kTurnEndedGrace{2000};

struct LivenessState {
  std::optional<std::uint32_t> stall_threshold_ms;
  std::uint64_t last_sign_of_life_ms = 0;
  bool stalled = false;
};

class BusyTracker {
 public:
  BusyTracker(std::shared_ptr<domain::EventBus> bus, std::optional<HeadlessSink> sink,
              std::shared_ptr<InMemoryMailbox> mailbox, std::chrono::milliseconds grace,
              std::shared_ptr<Workers> workers);

  bool has_bus() const { return bus_ != nullptr; }
  void publish(domain::DomainEvent event);

  // True when the agent was idle and now is in `state`.
  bool start_turn(const domain::RuntimeAgentKey& key, domain::AgentBusyState state);
  void arm_liveness(const domain::RuntimeAgentKey& key, std::optional<std::uint32_t> threshold_ms,
                    std::uint64_t now_ms);
  void mark_idle(const domain::RuntimeAgentKey& key);
  // Idle, then after the grace the ended turn's ticket completes without a
  // reply unless it was answered meanwhile.
  void turn_ended(const domain::RuntimeAgentKey& key);
  void mark_alive(const domain::RuntimeAgentKey& key, std::uint64_t now_ms);
  void sweep_stalled(std::uint64_t now_ms);
  domain::AgentBusyState busy_state(const domain::RuntimeAgentKey& key);

  // Through the headless sink, else as a DelegationReady event.
  void publish_deferred(const domain::RuntimeAgentKey& key, DeferredDelegation delegation);

  // The cold-start gate's state, used by the inbox.
  struct Gate {
    std::mutex starting_mutex;
    std::unordered_set<domain::RuntimeAgentKey> starting;
    std::mutex deferred_mutex;
    std::unordered_map<domain::RuntimeAgentKey, DeferredDelegation> deferred;
    std::mutex latch_mutex;
    std::unordered_set<domain::RuntimeAgentKey> released_latch;
  };
  Gate& gate() { return gate_; }

 private:
  std::shared_ptr<domain::EventBus> bus_;
  std::optional<HeadlessSink> sink_;
  std::mutex busy_mutex_;
  std::unordered_map<domain::RuntimeAgentKey, domain::AgentBusyState> busy_;
  std::mutex liveness_mutex_;
  // Ordered, so that a sweep reports stalls in one fixed order.
  std::map<domain::RuntimeAgentKey, LivenessState> liveness_;
  Gate gate_;
  std::shared_ptr<InMemoryMailbox> mailbox_;
  std::chrono::milliseconds grace_;
  std::shared_ptr<Workers> workers_;
};

// The sink exists when a port is given; grace threads run on `workers`.
std::shared_ptr<BusyTracker> build_tracker(std::shared_ptr<domain::EventBus> bus,
                                           std::shared_ptr<domain::PtyPort> port,
                                           std::shared_ptr<TerminalHandles> handles,
                                           std::shared_ptr<FrontAttachedSet> front_attached,
                                           std::shared_ptr<InMemoryMailbox> mailbox,
                                           std::chrono::milliseconds grace,
                                           std::shared_ptr<Workers> workers);

}  // namespace kavo::infrastructure
