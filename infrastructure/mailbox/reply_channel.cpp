#include "infrastructure/mailbox/reply_channel.hpp"

#include "base/invariant.hpp"

namespace kavo::infrastructure {
namespace {

Result<domain::TurnResolution, domain::MailboxError> outcome(const detail::ReplyState& s) {
  if (s.value) return *s.value;
  return std::unexpected(domain::MailboxError::ReplyChannelClosed{});
}

}  // namespace

ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

ReplySender::~ReplySender() { close(); }

void ReplySender::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->ready.notify_all();
  state_.reset();
}

void ReplySender::send(domain::TurnResolution resolution) {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    state_->value = std::move(resolution);
    state_->closed = true;
  }
  state_->ready.notify_all();
  state_.reset();
}

bool ReplySender::receiver_dropped() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->receiver_gone;
}

ReplyReceiver::~ReplyReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_gone = true;
}

Result<domain::TurnResolution, domain::MailboxError> ReplyReceiver::wait() {
  KAVO_INVARIANT(state_ != nullptr, "wait on a moved-from reply receiver");
  std::unique_lock lock(state_->mutex);
  state_->ready.wait(lock, [&] { return state_->closed; });
  return outcome(*state_);
}

std::optional<Result<domain::TurnResolution, domain::MailboxError>> ReplyReceiver::wait_until(
    std::chrono::steady_clock::time_point deadline) {
  KAVO_INVARIANT(state_ != nullptr, "wait on a moved-from reply receiver");
  std::unique_lock lock(state_->mutex);
  if (!state_->ready.wait_until(lock, deadline, [&] { return state_->closed; }))
    return std::nullopt;
  return outcome(*state_);
}

ReplyChannel make_reply_channel() {
  auto state = std::make_shared<detail::ReplyState>();
  return {ReplySender(state), ReplyReceiver(state)};
}

}  // namespace kavo::infrastructure
