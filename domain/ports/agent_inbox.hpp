// The bounded inbox of each agent.
//
// An agent is named by its RuntimeAgentKey. Safe from any thread; each operation
// returns at once and is atomic with respect to the others on the same agent.
#pragma once

#include <optional>

#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

// The bounded inbox of each agent (capacity KAVO_AGENT_INBOX_CAPACITY,
// default 100 pending tickets).
class AgentInbox {
 public:
  virtual ~AgentInbox() = default;
  // The item must target the key's agent. When the inbox is full, items
  // from a background task or the system, and completions and resume
  // notices, are answered FullDurable (not kept: the offerer keeps them);
  // others fail. A queued item becomes a mailbox ticket and
  // AgentInboxQueued is published.
  virtual Result<InboxReceipt, InboxError> enqueue_message(const RuntimeAgentKey& key,
                                                           InboxItem item) = 0;
  // Removes the oldest item with its ticket; publishes AgentInboxDrained.
  virtual std::optional<InboxItem> dequeue_next(const RuntimeAgentKey& key) = 0;
  virtual AgentInboxSnapshot snapshot(const RuntimeAgentKey& key) = 0;
};

}  // namespace kavo::domain
