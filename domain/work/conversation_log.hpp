// Logged conversation turns (one compact JSON line each), the page size of
// the archive, and the bounding of a conversation's hand-off summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "domain/ids.hpp"
#include "domain/work/conversation.hpp"
#include "domain/work/input.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

enum class TurnRole : std::uint8_t { Prompt, Response, ToolActivity };

struct ConversationTurn {
  TurnId id;
  ConversationId conversation;
  std::uint64_t at_ms = 0;
  InputSource source;
  TurnRole role = TurnRole::Prompt;
  // Unbounded here.
  std::string text;

  friend bool operator==(const ConversationTurn&, const ConversationTurn&) = default;
};

// 50 for 0, the request below 200, else 200.
std::size_t clamp_page_limit(std::size_t requested);

struct Handoff {
  std::string summary;  // Markdown
  std::optional<std::string> objective;
  // The last turn folded into the summary.
  TurnId up_to;

  friend bool operator==(const Handoff&, const Handoff&) = default;
};

inline constexpr std::size_t kHandoffSummaryMaxChars = 4096;

// A summary over `max_chars` characters keeps its head and the newest field
// lines ("- **...") that fit, then is cut to `max_chars`. Only the summary
// changes.
Handoff bound_handoff_summary(Handoff handoff, std::size_t max_chars);

KAVO_JSON_CODEC(TurnRole);
KAVO_JSON_CODEC(ConversationTurn);

}  // namespace kavo::domain
