#include "backend/core/providers.hpp"

#include "application/orchestrator/bookkeeping.hpp"
#include "application/workstate/live.hpp"
#include "domain/ports/clock.hpp"
#include "infrastructure/conversation_log/handoff.hpp"
#include "infrastructure/conversation_log/log.hpp"
#include "infrastructure/conversation_log/providers.hpp"
#include "infrastructure/conversation_log/summarizer.hpp"
#include "infrastructure/store/live_state.hpp"

namespace kavo::backend::core {

std::shared_ptr<domain::ConversationLog> AppConversationLogProvider::conversation_log_for(
    std::string_view root) {
  return std::make_shared<infrastructure::FsConversationLog>(root);
}

std::shared_ptr<domain::ConversationArchive>
AppConversationArchiveProvider::conversation_archive_for(std::string_view root) {
  return std::make_shared<infrastructure::FsConversationLog>(root);
}

std::shared_ptr<domain::HandoffStore> AppHandoffProvider::handoff_store_for(std::string_view root) {
  return std::make_shared<infrastructure::FsHandoffStore>(root);
}

std::shared_ptr<domain::ProviderSessionStore>
AppProviderSessionProvider::provider_session_store_for(std::string_view root) {
  return std::make_shared<infrastructure::FsProviderSessionStore>(root);
}

std::shared_ptr<application::GetLiveStateLean> AppLiveStateLeanProvider::live_state_lean_for(
    std::string_view root) {
  return std::make_shared<application::GetLiveStateLean>(application::GetLiveStateLeanPorts{
      std::make_shared<infrastructure::store::live_state::FsLiveStateStore>(root), clock_});
}

std::shared_ptr<application::RecordTurn> AppRecordTurnProvider::record_turn_for(
    std::string_view root) {
  return std::make_shared<application::RecordTurn>(
      application::RecordTurnPorts{std::make_shared<infrastructure::FsConversationLog>(root),
                                   std::make_shared<infrastructure::FsHandoffStore>(root),
                                   std::make_shared<infrastructure::HeuristicHandoffSummarizer>()});
}

std::shared_ptr<application::UpdateLiveState> AppLiveStateProvider::live_state_for(
    std::string_view root) {
  return std::make_shared<application::UpdateLiveState>(application::UpdateLiveStatePorts{
      std::make_shared<infrastructure::store::live_state::FsLiveStateStore>(root), clock_});
}

}  // namespace kavo::backend::core
