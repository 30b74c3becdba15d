// Provider sessions held in memory. Safe from several threads.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "domain/ids.hpp"
#include "domain/ports/provider_session_store.hpp"
#include "domain/work/conversation.hpp"

namespace kavo::application::testing {

class FakeProviderSessionStore final : public domain::ProviderSessionStore {
 public:
  domain::StoreResult<std::optional<std::string>> get(domain::ConversationId conversation,
                                                      std::string_view provider) override;
  domain::StoreResult<void> set(domain::ConversationId conversation, std::string_view provider,
                                std::string_view session) override;

  std::map<std::pair<domain::ConversationId, std::string>, std::string> sessions() const;
  void put(domain::ConversationId conversation, std::string provider, std::string session);
  std::optional<domain::StoreError> fail_get;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<domain::ConversationId, std::string>, std::string> sessions_;
};

}  // namespace kavo::application::testing
