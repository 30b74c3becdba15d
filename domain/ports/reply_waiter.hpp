// The pending reply of a queued ticket.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

// The pending reply of a queued ticket, owned by whoever enqueued it.
class ReplyWaiter {
 public:
  virtual ~ReplyWaiter() = default;
  // Blocks until the ticket is resolved; a ticket dropped without a
  // resolution gives the MailboxError kReplyChannelClosed.
  virtual Result<TurnResolution, MailboxError> wait() = 0;
  // As `wait`, giving up at the deadline: none while still unresolved.
  virtual std::optional<Result<TurnResolution, MailboxError>> wait_until(
      std::chrono::steady_clock::time_point deadline) = 0;
};

inline constexpr std::string_view kReplyChannelClosed =
    "reply channel closed before a result was rendered";

}  // namespace kavo::domain
