// The hand-off summary of each conversation.
//
// May be shared by several threads; every operation blocks (run it on a worker
// thread). Where an operation takes a project root it works on that project's
// documents.
#pragma once

#include <optional>

#include "domain/ports/forward.hpp"
#include "domain/ports/store_error.hpp"

namespace kavo::domain {

class HandoffStore {
 public:
  virtual ~HandoffStore() = default;
  virtual StoreResult<std::optional<Handoff>> load(ConversationId conversation) = 0;
  virtual StoreResult<void> save(ConversationId conversation, Handoff handoff) = 0;
};

}  // namespace kavo::domain
