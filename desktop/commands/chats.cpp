// The chat of structured sessions: a prompt's reply streamed to the page
// as chunks, kept for a view that shows the chat again.
#include <fmt/core.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>

#include "application/agent/session_limit.hpp"
#include "application/terminal/registry.hpp"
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
constexpr std::string_view kTurnRunning =
    "la session {} répond encore au message précédent : attendez sa réponse avant d'en envoyer "
    "un autre";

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

// What a turn's program said while it ran, shown as it comes; the same
// texts are not shown again from the turn's events.
class ShownTexts final : public domain::Sender<domain::ReplyEvent> {
 public:
  struct Shared {
    std::mutex mutex;
    std::deque<std::string> texts;
  };
  ShownTexts(std::shared_ptr<ChatBridge> bridge, domain::SessionId id,
             std::shared_ptr<Shared> shown)
      : bridge_(std::move(bridge)), id_(id), shown_(std::move(shown)) {}
  bool send(domain::ReplyEvent event) override {
    const auto* said = event.get_if<domain::ReplyEvent::Announcement>();
    if (said == nullptr || said->text.empty()) return true;
    {
      std::lock_guard lock(shown_->mutex);
      shown_->texts.push_back(said->text);
    }
    (void)bridge_->try_send_output(id_, dto::ReplyTextDelta{said->text});
    return true;
  }
  void close() override {}

 private:
  std::shared_ptr<ChatBridge> bridge_;
  domain::SessionId id_;
  std::shared_ptr<Shared> shown_;
};

// What the chat pump of one turn works with.
struct ChatTurn {
  std::shared_ptr<domain::AgentSession> session;
  std::string prompt;
  domain::SessionId id;
  std::uint64_t generation = 0;
  std::shared_ptr<ChatBridge> bridge;
  std::shared_ptr<application::StructuredSessions> sessions;
  std::shared_ptr<application::SessionLimitService> limits;
  std::shared_ptr<ChatTurns> turns;
};

// One turn, on a thread of its own: it lasts as long as the program works.
// The session takes its next turn once this one's events are read, before
// the view is handed the closing chunk.
void run_chat_turn(const ChatTurn& turn) {
  const domain::SessionId id = turn.id;
  ChatBridge& bridge = *turn.bridge;
  auto shown = std::make_shared<ShownTexts::Shared>();
  auto replies = turn.session->send_with_tap(turn.prompt,
                                             std::make_unique<ShownTexts>(turn.bridge, id, shown));
  // A turn that could not be sent keeps the channel attached, as a
  // refused send always has.
  if (!replies) {
    turn.turns->end(id);
    (void)bridge.try_send_output(id, dto::ReplyError{replies.error().message()});
    return;
  }
  // Read now: the program reports the conversation during its turn.
  const auto meta = turn.sessions->meta_for_session(id);
  std::optional<dto::ReplyChunk> closing;
  for (;;) {
    auto event = (*replies)->next();
    if (!event) break;
    if (const auto* limited = std::get_if<domain::ReplyEvent::RateLimited>(&event->value);
        limited != nullptr && meta) {
      std::optional<std::int64_t> resets_at;
      if (limited->resets_at_ms)
        resets_at = static_cast<std::int64_t>(std::min<std::uint64_t>(
            *limited->resets_at_ms, std::numeric_limits<std::int64_t>::max()));
      turn.limits->on_rate_limited(meta->project_id, meta->agent_id, meta->node_id,
                                   meta->conversation_id, resets_at);
    }
    if (const auto* delta = event->get_if<domain::ReplyEvent::TextDelta>()) {
      std::lock_guard lock(shown->mutex);
      if (!shown->texts.empty() && shown->texts.front() == delta->text) {
        shown->texts.pop_front();
        continue;
      }
    }
    auto chunk = chat::chunk_from_event(*event);
    if (!chunk) continue;
    if (closing) (void)bridge.try_send_output(id, std::move(*std::exchange(closing, std::nullopt)));
    if (std::holds_alternative<dto::ReplyFinal>(*chunk) ||
        std::holds_alternative<dto::ReplyError>(*chunk))
      closing = std::move(*chunk);
    else
      (void)bridge.try_send_output(id, std::move(*chunk));
  }
  turn.turns->end(id);
  (void)bridge.try_send_output(
      id, closing ? std::move(*closing)
                  : dto::ReplyChunk{dto::ReplyError{std::string(kNoReplyMessage)}});
  bridge.detach_if(id, turn.generation);
}

BodyResult agent_send(Call& call) {
  const domain::SessionId id = KAVO_TRY(dto::parse_session_id(text_arg(call, 0)));
  const backend::core::BackendCore& core = core_of(call);
  WindowDoor& door = door_of(call);
  std::shared_ptr<domain::AgentSession> session = core.ports->structured_sessions->session(id);
  if (!session) return fail(unknown_session(id));
  // Before the channel: a refused send leaves the running turn's view as
  // it is.
  if (!door.chat_turns->begin(id))
    return fail(AppError::Invalid{fmt::format(fmt::runtime(kTurnRunning), id)});
  ChatTurn turn{std::move(session),
                std::string(text_arg(call, 1)),
                id,
                door.chat_bridge->register_channel(id, channel_arg(call, 2)),
                door.chat_bridge,
                core.ports->structured_sessions,
                core.orchestrator->session_limits,
                door.chat_turns};
  if (!door.chat_pumps.start([turn = std::move(turn)] { run_chat_turn(turn); })) {
    door.chat_turns->end(id);
    return fail(AppError::Process{"chat reply pump could not start"});
  }
  return answer_null();
}

}  // namespace

void register_chat_bodies(ipc::Router& router) {
  router.set_body("close_agent_session", close_agent_session);
  router.set_body("reattach_agent_chat", reattach_agent_chat);
  router.set_body("agent_send", agent_send);
}

}  // namespace kavo::desktop::commands
