#include "application/conversation/rotate.hpp"

#include "domain/ports/conversation_archive.hpp"
#include "domain/ports/handoff_store.hpp"
#include "domain/work/conversation_log.hpp"

namespace kavo::application {

AppResult<void> RotateConversationLog::execute(std::string project_root,
                                               domain::ConversationId conversation) {
  auto archive = ports_.archives->conversation_archive_for(project_root);
  if (!archive) return {};
  auto handoffs = ports_.handoffs->handoff_store_for(project_root);
  if (!handoffs) return {};
  const std::optional<domain::Handoff> handoff = KAVO_TRY(handoffs->load(conversation));
  const domain::ConversationStats stats = KAVO_TRY(archive->stats(conversation));
  if (!handoff || handoff->up_to.uuid() == Uuid{}) return {};
  if (stats.turns <= ports_.turn_limit && stats.bytes <= ports_.byte_limit) return {};
  KAVO_TRY(archive->rotate(conversation, handoff->up_to));
  return {};
}

}  // namespace kavo::application
