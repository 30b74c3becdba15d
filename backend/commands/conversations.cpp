#include "backend/commands/conversations.hpp"

#include "application/agent/inspect.hpp"
#include "application/conversation/paginate.hpp"
#include "backend/commands/project.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/conversations.hpp"
#include "backend/dto/agent_conversion.hpp"

namespace kavo::backend::commands {

constinit const Command<dto::InspectConversationRequestDto, dto::ConversationDetailsDto>
    kInspectConversation{
        "inspect_conversation", Doors::Both,
        [](const BackendCore& core,
           dto::InspectConversationRequestDto r) -> dto::DtoResult<dto::ConversationDetailsDto> {
          auto [p, agent] = KAVO_TRY(named_agent(core, r.project_id, r.agent_id));
          return dto::conversation_details_dto(
              KAVO_TRY(core.conversations->inspect_conversation->execute(
                  {std::move(p), std::move(r.conversation_id), agent})));
        }};

constinit const Command<dto::ReadConversationPageRequestDto, dto::TurnPageDto>
    kReadConversationPage{
        "read_conversation_page", Doors::Both,
        [](const BackendCore& core,
           dto::ReadConversationPageRequestDto r) -> dto::DtoResult<dto::TurnPageDto> {
          const auto p = KAVO_TRY(named_project(core, r.project_id));
          const domain::ConversationId conversation =
              KAVO_TRY(dto::parse_conversation_id(r.conversation_id));
          return dto::turn_page_dto(KAVO_TRY(core.conversations->read_conversation_page->execute(
              p.root.text(), conversation, r.limit.value_or(0), r.cursor())));
        }};

}  // namespace kavo::backend::commands
