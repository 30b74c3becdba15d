// The per-project providers that the core hands to its use cases: each is
// asked with a project's root folder and builds a new store (or use case)
// over that project's folder, caching nothing and touching no file when
// asked.
#pragma once

#include <memory>

#include "application/agent/lifecycle/launch_providers.hpp"
#include "application/conversation/providers.hpp"
#include "application/orchestrator/service.hpp"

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

class AppRecordTurnProvider final : public application::RecordTurnProvider {
 public:
  std::shared_ptr<application::RecordTurn> record_turn_for(std::string_view root) override;
};

class AppLiveStateProvider final : public application::LiveStateProvider {
 public:
  explicit AppLiveStateProvider(std::shared_ptr<domain::Clock> clock) : clock_(std::move(clock)) {}
  std::shared_ptr<application::UpdateLiveState> live_state_for(std::string_view root) override;

 private:
  std::shared_ptr<domain::Clock> clock_;
};

// The orchestrator's reader of live state: the same stores as the
// launchers' lean provider.
class AppLiveStateReadProvider final : public application::LiveStateReadProvider {
 public:
  explicit AppLiveStateReadProvider(std::shared_ptr<domain::Clock> clock)
      : lean_(std::move(clock)) {}
  std::shared_ptr<application::GetLiveStateLean> live_state_lean_for(
      std::string_view root) override {
    return lean_.live_state_lean_for(root);
  }

 private:
  AppLiveStateLeanProvider lean_;
};

// The MCP wiring of a launch, as the core computes it.
class AppMcpRuntimeProvider final : public application::McpRuntimeProvider {
 public:
  using Fn =
      std::function<std::optional<domain::McpRuntime>(const domain::Project&, domain::AgentId)>;
  explicit AppMcpRuntimeProvider(Fn fn) : fn_(std::move(fn)) {}
  std::optional<domain::McpRuntime> runtime_for(const domain::Project& project,
                                                domain::AgentId agent) override {
    return fn_(project, agent);
  }

 private:
  Fn fn_;
};

}  // namespace kavo::backend::core
