#include "backend/commands/launch.hpp"

#include <optional>
#include <utility>

#include "application/conversation/rotate.hpp"
#include "backend/commands/project.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/door_launch.hpp"
#include "backend/core/modules/agents.hpp"
#include "backend/core/modules/conversations.hpp"
#include "base/uuid.hpp"

namespace kavo::backend::commands {

dto::DtoResult<LaunchedAgent> launch_agent(core::BackendCore& core,
                                           const dto::LaunchAgentRequestDto& request,
                                           const StartBackground& start) {
  auto [project, agent] = KAVO_TRY(named_agent(core, request.project_id, request.agent_id));
  std::optional<domain::NodeId> node;
  if (request.node_id) node = KAVO_TRY(dto::parse_node_id(*request.node_id));
  auto out = KAVO_TRY(core.agents->door_launch->execute(
      {project, agent, node, request.rows, request.cols, request.conversation_id, std::nullopt}));
  if (request.conversation_id) {
    if (auto conversation = Uuid::parse(*request.conversation_id)) {
      // Its result, whatever it is, concerns no one.
      (void)start([rotate = core.conversations->rotate_conversation_log, root = project.root.text(),
                   id = domain::ConversationId::from_uuid(*conversation)] {
        (void)rotate->execute(root, id);
      });
    }
  }
  return LaunchedAgent{std::move(project), agent, std::move(out)};
}

}  // namespace kavo::backend::commands
