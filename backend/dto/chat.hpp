// Chat output of the desktop door: the chunks of an agent's streamed reply
// and the answer of a re-attachment to a running chat session.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "domain/ids.hpp"
#include "json/declare.hpp"

namespace kavo::backend::dto {

struct ReplyTextDelta {
  std::string text;
  friend bool operator==(const ReplyTextDelta&, const ReplyTextDelta&) = default;
};
struct ReplyToolActivity {
  std::string label;
  friend bool operator==(const ReplyToolActivity&, const ReplyToolActivity&) = default;
};
struct ReplyFinal {
  std::string content;
  friend bool operator==(const ReplyFinal&, const ReplyFinal&) = default;
};
struct ReplyError {
  std::string message;
  friend bool operator==(const ReplyError&, const ReplyError&) = default;
};
using ReplyChunk = std::variant<ReplyTextDelta, ReplyToolActivity, ReplyFinal, ReplyError>;

// What a replay buffer counts for a chunk: the bytes of its one text.
std::size_t replay_size(const ReplyChunk& chunk);

struct ReattachChatDto {
  domain::SessionId session_id;
  // Oldest first.
  std::vector<ReplyChunk> scrollback;
  friend bool operator==(const ReattachChatDto&, const ReattachChatDto&) = default;
};

KAVO_JSON_CODEC(ReplyTextDelta);
KAVO_JSON_CODEC(ReplyToolActivity);
KAVO_JSON_CODEC(ReplyFinal);
KAVO_JSON_CODEC(ReplyError);
KAVO_JSON_CODEC(ReplyChunk);
KAVO_JSON_CODEC(ReattachChatDto);

}  // namespace kavo::backend::dto
