// The chat of structured sessions: a prompt's reply streamed to the page
// as chunks, kept for a view that shows the chat again.
#include <fmt/core.h>

#include <algorithm>
#include <limits>

#include "application/agent/session_limit.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/orchestrator.hpp"
#include "backend/dto/agents.hpp"
#include "backend/dto/chat.hpp"
#include "desktop/commands/bodies.hpp"
#include "desktop/commands/common.hpp"
#include "domain/ports/agent_session.hpp"

namespace kavo::desktop::commands {

namespace {

using application::AppError;

constexpr std::string_view kNoReplyMessage = "Le modèle n'a renvoyé aucune réponse.";

AppError unknown_session(domain::SessionId id) {
  return AppError::NotFound{fmt::format("structured session {}", id)};
}

BodyResult close_agent_session(Call& call) {
  const domain::SessionId id = KAVO_TRY(dto::parse_session_id(text_arg(call, 0)));
  const backend::core::BackendCore& core = core_of(call);
  WindowDoor& door = door_of(call);
  auto session = core.ports->structured_sessions->remove(id);
  if (!session) return fail(unknown_session(id));
  auto down = session->shutdown();
  door.chat_bridge->unregister(id);
  if (!down) return fail(application::error_from(std::type_identity<AppError>(), down.error()));
  return answer_null();
}

BodyResult reattach_agent_chat(Call& call) {
  const domain::SessionId id = KAVO_TRY(dto::parse_session_id(text_arg(call, 0)));
  const backend::core::BackendCore& core = core_of(call);
  WindowDoor& door = door_of(call);
  if (!core.ports->structured_sessions->session(id)) return fail(unknown_session(id));
  // The copy and the registration under one hold of the bridge's lock: a
  // chunk arriving meanwhile is in the answer or on the new channel.
  auto attached = door.chat_bridge->attach(
      id, std::make_shared<ViewChannelSink<dto::ReplyChunk>>(channel_arg(call, 1)));
  return answer(dto::ReattachChatDto{id, std::move(attached.scrollback)});
}

BodyResult agent_send(Call& call) {
  const domain::SessionId id = KAVO_TRY(dto::parse_session_id(text_arg(call, 0)));
  const backend::core::BackendCore& core = core_of(call);
  WindowDoor& door = door_of(call);
  auto session = core.ports->structured_sessions->session(id);
  if (!session) return fail(unknown_session(id));
  const std::uint64_t generation = door.chat_bridge->register_channel(id, channel_arg(call, 2));
  auto replies = session->send(text_arg(call, 1));
  if (!replies)
    return fail(application::error_from(std::type_identity<AppError>(), replies.error()));
  std::shared_ptr<domain::ReplyStream> stream = std::move(*replies);
  auto bridge = door.chat_bridge;
  auto meta = core.ports->structured_sessions->meta_for_session(id);
  const bool started = door.chat_pumps.start([id, generation, stream, bridge,
                                              meta = std::move(meta),
                                              limits = core.orchestrator->session_limits] {
    bool replied = false;
    while (auto event = stream->next()) {
      if (const auto* limited = std::get_if<domain::ReplyEvent::RateLimited>(&event->value);
          limited != nullptr && meta) {
        std::optional<std::int64_t> resets_at;
        if (limited->resets_at_ms)
          resets_at = static_cast<std::int64_t>(std::min<std::uint64_t>(
              *limited->resets_at_ms, std::numeric_limits<std::int64_t>::max()));
        limits->on_rate_limited(meta->project_id, meta->agent_id, meta->node_id,
                                meta->conversation_id, resets_at);
      }
      auto chunk = chat::chunk_from_event(*event);
      if (!chunk) continue;
      const bool ends = std::holds_alternative<dto::ReplyFinal>(*chunk) ||
                        std::holds_alternative<dto::ReplyError>(*chunk);
      (void)bridge->try_send_output(id, std::move(*chunk));
      replied = replied || ends;
    }
    if (!replied) (void)bridge->try_send_output(id, dto::ReplyError{std::string(kNoReplyMessage)});
    bridge->detach_if(id, generation);
  });
  if (!started) return fail(AppError::Process{"chat reply pump could not start"});
  return answer_null();
}

}  // namespace

void register_chat_bodies(ipc::Router& router) {
  router.set_body("close_agent_session", close_agent_session);
  router.set_body("reattach_agent_chat", reattach_agent_chat);
  router.set_body("agent_send", agent_send);
}

}  // namespace kavo::desktop::commands
