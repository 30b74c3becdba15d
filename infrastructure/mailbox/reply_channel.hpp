// The one-shot channel that carries how an agent's turn for one ticket
// ended, from the mailbox (the sender, kept in the ticket's slot) to
// whoever queued the ticket (the receiver).
//
// A sender dropped without sending closes the channel: the receiver then
// gets `ReplyChannelClosed`. A send to a dropped receiver is lost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "base/result.hpp"
#include "domain/ports/reply_waiter.hpp"
#include "domain/work/mailbox.hpp"

namespace kavo::infrastructure {

namespace detail {
struct ReplyState {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<domain::TurnResolution> value;
  bool closed = false;
  bool receiver_gone = false;
};
}  // namespace detail

class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept;
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  // Closes the channel when nothing was sent.
  ~ReplySender();

  // Once only; later sends are ignored.
  void send(domain::TurnResolution resolution);
  bool receiver_dropped() const;

 private:
  void close();
  std::shared_ptr<detail::ReplyState> state_;
};

// Move-only; waits from any thread.
class ReplyReceiver final : public domain::ReplyWaiter {
 public:
  explicit ReplyReceiver(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}
  ReplyReceiver(ReplyReceiver&&) noexcept = default;
  ReplyReceiver& operator=(ReplyReceiver&&) noexcept = default;
  ReplyReceiver(const ReplyReceiver&) = delete;
  ReplyReceiver& operator=(const ReplyReceiver&) = delete;
  ~ReplyReceiver() override;

  Result<domain::TurnResolution, domain::MailboxError> wait() override;
  std::optional<Result<domain::TurnResolution, domain::MailboxError>> wait_until(
      std::chrono::steady_clock::time_point deadline) override;

 private:
  std::shared_ptr<detail::ReplyState> state_;
};

struct ReplyChannel {
  ReplySender sender;
  ReplyReceiver receiver;
};
ReplyChannel make_reply_channel();

}  // namespace kavo::infrastructure
