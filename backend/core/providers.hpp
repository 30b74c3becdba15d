// The per-project providers that the core hands to its use cases: each is
// asked with a project's root folder and builds a new store (or use case)
// over that project's folder, caching nothing and touching no file when
// asked.
#pragma once

#include <memory>

#include "application/agent/lifecycle/launch_providers.hpp"
#include "application/conversation/providers.hpp"
#include "domain/ports/platform.hpp"

namespace kavo::backend::core {

class AppConversationLogProvider final : public application::ConversationLogProvider {
 public:
  std::shared_ptr<domain::ConversationLog> conversation_log_for(std::string_view root) override;
};

class AppConversationArchiveProvider final : public application::ConversationArchiveProvider {
 public:
  std::shared_ptr<domain::ConversationArchive> conversation_archive_for(
      std::string_view root) override;
};

class AppHandoffProvider final : public application::HandoffProvider {
 public:
  std::shared_ptr<domain::HandoffStore> handoff_store_for(std::string_view root) override;
};

class AppProviderSessionProvider final : public application::ProviderSessionProvider {
 public:
  std::shared_ptr<domain::ProviderSessionStore> provider_session_store_for(
      std::string_view root) override;
};

class AppLiveStateLeanProvider final : public application::LiveStateLeanProvider {
 public:
  explicit AppLiveStateLeanProvider(std::shared_ptr<domain::Clock> clock)
      : clock_(std::move(clock)) {}
  std::shared_ptr<application::GetLiveStateLean> live_state_lean_for(
      std::string_view root) override;

 private:
  std::shared_ptr<domain::Clock> clock_;
};

}  // namespace kavo::backend::core
