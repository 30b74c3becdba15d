// The tickets queued for an agent.
//
// An agent is named by its RuntimeAgentKey. Safe from any thread; each operation
// returns at once and is atomic with respect to the others on the same agent.
#pragma once

#include <vector>

#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

class AgentQueueSnapshot {
 public:
  virtual ~AgentQueueSnapshot() = default;
  // Oldest first; empty for an agent without a queue.
  virtual std::vector<QueuedTicketSnapshot> queue_for(const RuntimeAgentKey& key) = 0;
};

}  // namespace kavo::domain
