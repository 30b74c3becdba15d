// The session id each agent provider gave to a conversation.
//
// May be shared by several threads; every operation blocks (run it on a worker
// thread). Where an operation takes a project root it works on that project's
// documents.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domain/ports/forward.hpp"
#include "domain/ports/store_error.hpp"

namespace kavo::domain {

// The session id that each agent provider gave to a conversation.
class ProviderSessionStore {
 public:
  virtual ~ProviderSessionStore() = default;
  virtual StoreResult<std::optional<std::string>> get(ConversationId conversation,
                                                      std::string_view provider) = 0;
  virtual StoreResult<void> set(ConversationId conversation, std::string_view provider,
                                std::string_view session) = 0;
};

}  // namespace kavo::domain
