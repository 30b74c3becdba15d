// Handoffs held in memory, for use-case tests. Safe from several threads.
#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "domain/ports/handoff_store.hpp"
#include "domain/work/conversation_log.hpp"

namespace kavo::application::testing {

class FakeHandoffStore final : public domain::HandoffStore {
 public:
  domain::StoreResult<std::optional<domain::Handoff>> load(domain::ConversationId id) override;
  domain::StoreResult<void> save(domain::ConversationId id, domain::Handoff handoff) override;
  std::map<domain::ConversationId, domain::Handoff> handoffs;
  std::optional<domain::StoreError> fail_load;

 private:
  std::mutex mutex_;
};

}  // namespace kavo::application::testing
