// The conversations open in this process, one per pair of parties of a
// project, each with the session that carries it right now. Nothing is
// persisted: the id of a pair is derived from the project and the agents,
// so a new process finds the same ids again.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>

#include "domain/ports/conversation_registry.hpp"
#include "domain/work/conversation.hpp"

namespace kavo::infrastructure::conversation {

class InMemoryConversationRegistry final : public domain::ConversationRegistry {
 public:
  // An invalid pair (the user twice, one agent twice) creates nothing: the
  // answer carries the nil id, which no other operation knows.
  domain::RegisteredConversation resolve(domain::ProjectId project,
                                         std::optional<domain::AgentId> a,
                                         std::optional<domain::AgentId> b) override;
  void bind_session(domain::ConversationId conversation, domain::SessionId session) override;
  void suspend(domain::ConversationId conversation, std::string text) override;
  std::optional<domain::RegisteredConversation> get(domain::ConversationId conversation) override;

 private:
  using PairKey =
      std::tuple<domain::ProjectId, std::optional<domain::AgentId>, std::optional<domain::AgentId>>;
  struct PairHash {
    std::size_t operator()(const PairKey& k) const noexcept;
  };

  std::mutex mutex_;
  std::unordered_map<domain::ConversationId, domain::RegisteredConversation> by_id_;
  std::unordered_map<PairKey, domain::ConversationId, PairHash> by_pair_;
};

}  // namespace kavo::infrastructure::conversation
