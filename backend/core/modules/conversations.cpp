#include "backend/core/modules/conversations.hpp"

#include "application/agent/inspect.hpp"
#include "application/conversation/paginate.hpp"
#include "application/conversation/rotate.hpp"
#include "backend/core/providers.hpp"
#include "infrastructure/inspector/claude.hpp"

namespace kavo::backend::core {

ConversationsModule::ConversationsModule(const SharedPorts& p) {
  const auto archives = std::make_shared<AppConversationArchiveProvider>();
  read_conversation_page = std::make_shared<application::ReadConversationPage>(
      application::ReadConversationPagePorts{archives});
  rotate_conversation_log = std::make_shared<application::RotateConversationLog>(
      application::RotateConversationLogPorts{archives, std::make_shared<AppHandoffProvider>()});
  inspect_conversation =
      std::make_shared<application::InspectConversation>(application::InspectConversationPorts{
          std::vector<std::shared_ptr<domain::SessionInspector>>{
              std::make_shared<infrastructure::ClaudeTranscriptInspector>(p.home, p.fs)},
          p.agent_contexts, p.profile_store});
}

}  // namespace kavo::backend::core
