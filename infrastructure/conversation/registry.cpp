#include "infrastructure/conversation/registry.hpp"

#include <functional>

namespace kavo::infrastructure::conversation {

using domain::ConversationId;
using domain::RegisteredConversation;

std::size_t InMemoryConversationRegistry::PairHash::operator()(const PairKey& k) const noexcept {
  const auto party = [](const std::optional<domain::AgentId>& p) {
    return p ? std::hash<domain::AgentId>{}(*p) : std::size_t{0x9e3779b9};
  };
  std::size_t h = std::hash<domain::ProjectId>{}(std::get<0>(k));
  h = h * 31 + party(std::get<1>(k));
  return h * 31 + party(std::get<2>(k));
}

RegisteredConversation InMemoryConversationRegistry::resolve(domain::ProjectId project,
                                                             std::optional<domain::AgentId> a,
                                                             std::optional<domain::AgentId> b) {
  const auto [first, second] = domain::ordered_parties(a, b);
  const auto id = ConversationId::for_project_pair(project, first, second);
  if (!id) return RegisteredConversation{ConversationId{}, project, first, second, {}, {}};

  const PairKey key{project, first, second};
  std::lock_guard guard(mutex_);
  if (const auto it = by_pair_.find(key); it != by_pair_.end()) {
    if (const auto rec = by_id_.find(it->second); rec != by_id_.end()) return rec->second;
  }
  RegisteredConversation record{*id, project, first, second, std::nullopt, std::nullopt};
  by_pair_.insert_or_assign(key, *id);
  by_id_.insert_or_assign(*id, record);
  return record;
}

void InMemoryConversationRegistry::bind_session(ConversationId conversation,
                                                domain::SessionId session) {
  std::lock_guard guard(mutex_);
  if (const auto it = by_id_.find(conversation); it != by_id_.end()) it->second.session = session;
}

void InMemoryConversationRegistry::suspend(ConversationId conversation, std::string text) {
  std::lock_guard guard(mutex_);
  if (const auto it = by_id_.find(conversation); it != by_id_.end()) {
    it->second.session.reset();
    it->second.suspended = std::move(text);
  }
}

std::optional<RegisteredConversation> InMemoryConversationRegistry::get(
    ConversationId conversation) {
  std::lock_guard guard(mutex_);
  if (const auto it = by_id_.find(conversation); it != by_id_.end()) return it->second;
  return std::nullopt;
}

}  // namespace kavo::infrastructure::conversation
