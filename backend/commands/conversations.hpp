// A conversation as the system logged it, a page at a time, and what the
// agent's CLI records about it. Both only read.
#pragma once

#include "backend/commands/command.hpp"
#include "backend/dto/agent_requests.hpp"
#include "backend/dto/agents.hpp"

namespace kavo::backend::commands {

// The conversation id goes on as text: the inspector keeps it inside the
// agent's transcript folder.
extern const Command<dto::InspectConversationRequestDto, dto::ConversationDetailsDto>
    kInspectConversation;
extern const Command<dto::ReadConversationPageRequestDto, dto::TurnPageDto> kReadConversationPage;

template <class F>
void for_each_conversation_command(F&& f) {
  f(kInspectConversation);
  f(kReadConversationPage);
}

}  // namespace kavo::backend::commands
