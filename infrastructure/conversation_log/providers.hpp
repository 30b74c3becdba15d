// Per conversation, the session id that each agent provider ("claude",
// "codex", ...) gave it, kept in `.kavoi/conversations/<id>/providers.json`
// as one compact JSON object of strings. A `set` holds the document lock
// of that file across its read, change and write, so two providers
// recorded at once both survive.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "domain/ports/provider_session_store.hpp"
#include "domain/work/conversation.hpp"

namespace kavo::infrastructure {

class FsProviderSessionStore final : public domain::ProviderSessionStore {
 public:
  // Touches nothing on disk.
  explicit FsProviderSessionStore(std::string_view project_root);

  // Provider names match exactly, case included.
  domain::StoreResult<std::optional<std::string>> get(domain::ConversationId conversation,
                                                      std::string_view provider) override;
  // A document that does not read is left as it is and the call fails.
  domain::StoreResult<void> set(domain::ConversationId conversation, std::string_view provider,
                                std::string_view session) override;

  std::string providers_path(domain::ConversationId conversation) const;

 private:
  domain::StoreResult<std::map<std::string, std::string>> load_map(
      domain::ConversationId conversation) const;

  std::string root_;
};

}  // namespace kavo::infrastructure
