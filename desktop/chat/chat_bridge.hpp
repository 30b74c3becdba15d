// The chat output bridge: reply chunks of a structured session to the page
// channel attached to it, with the session's last 2000 chunks (524288 bytes
// at most) kept for a client that attaches again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "backend/dto/chat.hpp"
#include "backend/stream/output_bridge.hpp"
#include "desktop/stream/view_channel.hpp"
#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"
#include "domain/work/conversation.hpp"

namespace kavo::desktop {

namespace chat {

inline constexpr std::size_t kReplayChunks = 2000;
inline constexpr std::size_t kReplayBytes = 524288;
inline constexpr std::string_view kEmptyFinalMessage = "Réponse vide du modèle.";

// The UTF-8 length of the chunk's one text; the tag is not counted.
std::size_t reply_chunk_bytes(const backend::dto::ReplyChunk& chunk);

// The chunk a reply event shows as, if any: a blank final answer shows as
// an error, the informational events and rate-limit notices not at all.
std::optional<backend::dto::ReplyChunk> chunk_from_event(const domain::ReplyEvent& event);

}  // namespace chat

class ChatBridge
    : public backend::stream::ReplayOutputBridge<domain::SessionId, backend::dto::ReplyChunk> {
 public:
  ChatBridge()
      : ReplayOutputBridge(chat::kReplayChunks, chat::kReplayBytes, chat::reply_chunk_bytes) {}

  // Attaches the channel, keeping the session's buffer; 0 for a new
  // session, else the previous generation + 1.
  std::uint64_t register_channel(const domain::SessionId& session,
                                 std::shared_ptr<ViewChannel> channel) {
    return register_(
        session, std::make_shared<ViewChannelSink<backend::dto::ReplyChunk>>(std::move(channel)));
  }
};

}  // namespace kavo::desktop
