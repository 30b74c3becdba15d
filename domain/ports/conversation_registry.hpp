// The conversations open in this process.
//
// Returns at once, never fails, and is safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"
#include "domain/work/conversation.hpp"

namespace kavo::domain {

// The two parties of a conversation in their one order: an absent party
// first, two present ones by their 16 bytes compared big-endian. (A, B)
// and (B, A) give the same pair.
std::pair<std::optional<AgentId>, std::optional<AgentId>> ordered_parties(std::optional<AgentId> a,
                                                                          std::optional<AgentId> b);

// A conversation open in this process.
struct RegisteredConversation {
  ConversationId id;
  ProjectId project;
  // In ordered_parties order.
  std::optional<AgentId> first;
  std::optional<AgentId> second;
  std::optional<SessionId> session;
  // The text kept by the last `suspend`.
  std::optional<std::string> suspended;

  friend bool operator==(const RegisteredConversation&, const RegisteredConversation&) = default;
};

// The conversations open in this process; nothing is persisted. Returns at
// once, never fails, and is safe from any thread.
class ConversationRegistry {
 public:
  virtual ~ConversationRegistry() = default;
  // The project's conversation between the two parties (unordered), made
  // with a new id when none exists.
  virtual RegisteredConversation resolve(ProjectId project, std::optional<AgentId> a,
                                         std::optional<AgentId> b) = 0;
  // No effect for an unknown id.
  virtual void bind_session(ConversationId conversation, SessionId session) = 0;
  // Clears the current session and keeps `text`; no effect for an unknown id.
  virtual void suspend(ConversationId conversation, std::string text) = 0;
  virtual std::optional<RegisteredConversation> get(ConversationId conversation) = 0;
};

}  // namespace kavo::domain
