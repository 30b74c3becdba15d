// Conversation turns held in memory, for use-case tests. Safe from several
// threads.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "domain/ports/conversation_log.hpp"
#include "domain/work/conversation_log.hpp"

namespace kavo::application::testing {

class FakeConversationLog final : public domain::ConversationLog {
 public:
  domain::StoreResult<void> append(domain::ConversationId id,
                                   domain::ConversationTurn turn) override;
  domain::StoreResult<std::vector<domain::ConversationTurn>> read(
      domain::ConversationId id, std::optional<domain::TurnId> since) override;
  domain::StoreResult<std::vector<domain::ConversationTurn>> last(domain::ConversationId id,
                                                                  std::size_t n) override;
  std::map<domain::ConversationId, std::vector<domain::ConversationTurn>> turns;
  std::optional<domain::StoreError> fail_last;

 private:
  std::mutex mutex_;
};

}  // namespace kavo::application::testing
