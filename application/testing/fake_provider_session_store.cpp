#include "application/testing/fake_provider_session_store.hpp"

namespace kavo::application::testing {

domain::StoreResult<std::optional<std::string>> FakeProviderSessionStore::get(
    domain::ConversationId conversation, std::string_view provider) {
  std::lock_guard lock(mutex_);
  if (fail_get) return std::unexpected(*fail_get);
  auto it = sessions_.find({conversation, std::string(provider)});
  if (it == sessions_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

domain::StoreResult<void> FakeProviderSessionStore::set(domain::ConversationId conversation,
                                                        std::string_view provider,
                                                        std::string_view session) {
  put(conversation, std::string(provider), std::string(session));
  return {};
}

void FakeProviderSessionStore::put(domain::ConversationId conversation, std::string provider,
                                   std::string session) {
  std::lock_guard lock(mutex_);
  sessions_.insert_or_assign({conversation, std::move(provider)}, std::move(session));
}

std::map<std::pair<domain::ConversationId, std::string>, std::string>
FakeProviderSessionStore::sessions() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

}  // namespace kavo::application::testing
