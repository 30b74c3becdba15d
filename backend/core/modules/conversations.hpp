// The agents' conversation logs: pages of a log, its rotation, and what
// the provider's own transcript says of a conversation.
#pragma once

#include <memory>

#include "backend/core/modules/shared.hpp"

namespace kavo::application {
class InspectConversation;
class ReadConversationPage;
class RotateConversationLog;
}  // namespace kavo::application

namespace kavo::backend::core {

struct ConversationsModule {
  explicit ConversationsModule(const SharedPorts& ports);

  std::shared_ptr<application::ReadConversationPage> read_conversation_page;
  std::shared_ptr<application::RotateConversationLog> rotate_conversation_log;
  std::shared_ptr<application::InspectConversation> inspect_conversation;
};

}  // namespace kavo::backend::core
