#include "application/testing/fake_conversation_log.hpp"

#include <algorithm>

#include "application/testing/one_shot.hpp"

namespace kavo::application::testing {

domain::StoreResult<void> FakeConversationLog::append(domain::ConversationId id,
                                                      domain::ConversationTurn turn) {
  std::lock_guard lock(mutex_);
  turns[id].push_back(std::move(turn));
  return {};
}

domain::StoreResult<std::vector<domain::ConversationTurn>> FakeConversationLog::read(
    domain::ConversationId id, std::optional<domain::TurnId>) {
  std::lock_guard lock(mutex_);
  return turns[id];
}

domain::StoreResult<std::vector<domain::ConversationTurn>> FakeConversationLog::last(
    domain::ConversationId id, std::size_t n) {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_last)) return std::unexpected(*e);
  const auto& all = turns[id];
  const std::size_t from = all.size() > n ? all.size() - n : 0;
  return std::vector<domain::ConversationTurn>(all.begin() + from, all.end());
}

}  // namespace kavo::application::testing
