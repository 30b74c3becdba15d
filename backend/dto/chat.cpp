#include "backend/dto/chat.hpp"

#include "json/codec.hpp"

namespace kavo::backend::dto {

std::size_t replay_size(const ReplyChunk& chunk) {
  return std::visit(
      [](const auto& c) {
        const auto& [text] = c;
        return text.size();
      },
      chunk);
}

constexpr auto json_schema(json::Tag<ReplyTextDelta>) {
  using R = ReplyTextDelta;
  return json::record<R>("variant ReplyChunk::TextDelta", json::required("text", &R::text));
}
KAVO_JSON_DEFINE(ReplyTextDelta)

constexpr auto json_schema(json::Tag<ReplyToolActivity>) {
  using R = ReplyToolActivity;
  return json::record<R>("variant ReplyChunk::ToolActivity", json::required("label", &R::label));
}
KAVO_JSON_DEFINE(ReplyToolActivity)

constexpr auto json_schema(json::Tag<ReplyFinal>) {
  using R = ReplyFinal;
  return json::record<R>("variant ReplyChunk::Final", json::required("content", &R::content));
}
KAVO_JSON_DEFINE(ReplyFinal)

constexpr auto json_schema(json::Tag<ReplyError>) {
  using R = ReplyError;
  return json::record<R>("variant ReplyChunk::Error", json::required("message", &R::message));
}
KAVO_JSON_DEFINE(ReplyError)

constexpr auto json_schema(json::Tag<ReplyChunk>) {
  return json::internally_tagged<ReplyChunk>(
      "ReplyChunk", "kind", json::alternative<ReplyTextDelta>("textDelta"),
      json::alternative<ReplyToolActivity>("toolActivity"), json::alternative<ReplyFinal>("final"),
      json::alternative<ReplyError>("error"));
}
KAVO_JSON_DEFINE(ReplyChunk)

constexpr auto json_schema(json::Tag<ReattachChatDto>) {
  using R = ReattachChatDto;
  return json::record<R>("ReattachChatDto", json::required("sessionId", &R::session_id),
                         json::required("scrollback", &R::scrollback));
}
KAVO_JSON_DEFINE(ReattachChatDto)

}  // namespace kavo::backend::dto
