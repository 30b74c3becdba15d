// The agents' queues as the test sets them. Safe from several threads.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "domain/ids.hpp"
#include "domain/ports/agent_queue_snapshot.hpp"
#include "domain/work/mailbox.hpp"

namespace kavo::application::testing {

class FakeQueueSnapshot final : public domain::AgentQueueSnapshot {
 public:
  std::vector<domain::QueuedTicketSnapshot> queue_for(const domain::RuntimeAgentKey& key) override {
    std::lock_guard lock(mutex_);
    auto it = queues.find(key);
    return it == queues.end() ? std::vector<domain::QueuedTicketSnapshot>{} : it->second;
  }
  std::map<domain::RuntimeAgentKey, std::vector<domain::QueuedTicketSnapshot>> queues;

 private:
  std::mutex mutex_;
};

}  // namespace kavo::application::testing
