// A conversation as the system logged it, a page at a time, and what the
// agent's CLI records about it. Both only read.
#include "backend/core/modules/conversations.hpp"

#include "application/agent/inspect.hpp"
#include "application/conversation/paginate.hpp"
#include "backend/dto/agent_conversion.hpp"
#include "backend/dto/agent_requests.hpp"
#include "backend/dto/agents.hpp"
#include "desktop/commands/bodies.hpp"
#include "desktop/commands/common.hpp"

namespace kavo::desktop::commands {

namespace {

struct ConversationCommands {
  explicit ConversationCommands(const backend::core::ConversationsModule& module)
      : read_page(module.read_conversation_page), inspect(module.inspect_conversation) {}

  std::shared_ptr<application::ReadConversationPage> read_page;
  std::shared_ptr<application::InspectConversation> inspect;
};

BodyResult read_conversation_page(ConversationCommands& c, Call& call) {
  const auto request = KAVO_TRY(record_arg<dto::ReadConversationPageRequestDto>(call, 0));
  const domain::Project project = KAVO_TRY(resolve_project(workspace_of(call), request.project_id));
  const domain::ConversationId conversation =
      KAVO_TRY(dto::parse_conversation_id(request.conversation_id));
  auto page = c.read_page->execute(project.root.text(), conversation, request.limit.value_or(0),
                                   request.cursor());
  if (!page) return fail(page.error());
  return answer(dto::turn_page_dto(std::move(*page)));
}

BodyResult inspect_conversation(ConversationCommands& c, Call& call) {
  const auto request = KAVO_TRY(record_arg<dto::InspectConversationRequestDto>(call, 0));
  domain::Project project = KAVO_TRY(resolve_project(workspace_of(call), request.project_id));
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(request.agent_id));
  auto details = c.inspect->execute({std::move(project), request.conversation_id, agent});
  if (!details) return fail(details.error());
  return answer(dto::conversation_details_dto(std::move(*details)));
}

}  // namespace

void register_conversation_bodies(ipc::Router& router, const Workspace& ws) {
  auto c = std::make_shared<ConversationCommands>(*ws.conversations);
  router.set_body("read_conversation_page",
                  [c](Call& call) { return read_conversation_page(*c, call); });
  router.set_body("inspect_conversation",
                  [c](Call& call) { return inspect_conversation(*c, call); });
}

}  // namespace kavo::desktop::commands
