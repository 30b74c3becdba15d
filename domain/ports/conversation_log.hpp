// The live log of a conversation between agents.
//
// May be shared by several threads; every operation blocks (run it on a worker
// thread). Where an operation takes a project root it works on that project's
// documents.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/store_error.hpp"

namespace kavo::domain {

// The live log of a conversation: its turns in append order.
class ConversationLog {
 public:
  virtual ~ConversationLog() = default;
  // Appends to one conversation are serialised: turns never interleave.
  virtual StoreResult<void> append(ConversationId conversation, ConversationTurn turn) = 0;
  // Every turn, or those after `since`; empty when `since` is not in the log.
  virtual StoreResult<std::vector<ConversationTurn>> read(ConversationId conversation,
                                                          std::optional<TurnId> since) = 0;
  // The last n turns in log order (all of them when fewer).
  virtual StoreResult<std::vector<ConversationTurn>> last(ConversationId conversation,
                                                          std::size_t n) = 0;
};

}  // namespace kavo::domain
