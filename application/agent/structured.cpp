#include "application/agent/structured.hpp"

#include <fmt/core.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "diag/diag.hpp"
#include "domain/events.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/input_mediator.hpp"

namespace kavo::application {

using domain::AgentSessionError;
using domain::ReplyEvent;

void AnnouncementPublisher::publish_event(const ReplyEvent& event) const {
  const auto* announcement = event.get_if<ReplyEvent::Announcement>();
  if (announcement == nullptr || !events_) return;
  events_->publish(domain::DomainEvent::AgentAnnouncement{project_, requester_, target_, ticket_,
                                                          announcement->text, diag::now_ms()});
}

DrainResult drain_stream_to_final(std::unique_ptr<domain::ReplyStream> stream,
                                  const DrainCallbacks& callbacks,
                                  const AnnouncementPublisher* publisher) {
  std::optional<std::optional<std::uint64_t>> rate_limit;
  while (auto event = stream->next()) {
    const auto* final_event = event->get_if<ReplyEvent::Final>();
    if (final_event == nullptr) callbacks.mediator.mark_alive(callbacks.key);
    if (publisher != nullptr) publisher->publish_event(*event);
    if (final_event != nullptr) {
      callbacks.mediator.mark_idle(callbacks.key);
      return DrainOutcome{DrainOutcome::Final{final_event->text}};
    }
    if (const auto* limited = event->get_if<ReplyEvent::RateLimited>())
      rate_limit = limited->resets_at_ms;
  }
  if (rate_limit) return DrainOutcome{DrainOutcome::SessionLimit{*rate_limit}};
  return std::unexpected(AgentSessionError::Io{std::string(kStreamEndedWithoutFinal)});
}

DrainResult drain_reply_stream_with_readiness(std::unique_ptr<domain::ReplyStream> stream,
                                              domain::InputMediator& mediator,
                                              domain::RuntimeAgentKey key) {
  return drain_stream_to_final(std::move(stream), DrainCallbacks{mediator, key});
}

namespace {

// The announcement channel: the session sends into it while the turn
// runs; the reader ends once it is closed or dropped.
struct TapChannel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<ReplyEvent> queue;
  bool closed = false;

  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    ready.notify_all();
  }
};

class TapSender final : public domain::Sender<ReplyEvent> {
 public:
  explicit TapSender(std::shared_ptr<TapChannel> channel) : channel_(std::move(channel)) {}
  ~TapSender() override { channel_->close(); }
  bool send(ReplyEvent item) override {
    {
      std::lock_guard lock(channel_->mutex);
      if (channel_->closed) return false;
      channel_->queue.push_back(std::move(item));
    }
    channel_->ready.notify_one();
    return true;
  }
  void close() override { channel_->close(); }

 private:
  std::shared_ptr<TapChannel> channel_;
};

using SendResult = Result<std::unique_ptr<domain::ReplyStream>, AgentSessionError>;

// The user's process limit can refuse one more thread: the turn fails, not
// the process.
AgentSessionError no_thread(const std::system_error& e) {
  return AgentSessionError::Start{fmt::format("no thread for the turn: {}", e.what())};
}

// Runs the send on a thread of its own, so that it can be given up at the
// readiness deadline; the thread is joined before this returns.
SendResult send_with_deadline(domain::AgentSession& session, std::string_view text,
                              std::unique_ptr<domain::Sender<ReplyEvent>> tap,
                              std::chrono::milliseconds limit, std::stop_token outer) {
  std::stop_source local;
  std::stop_callback forward(outer, [&] { local.request_stop(); });
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<SendResult> result;
  std::thread sender;
  try {
    sender = std::thread([&, tap = std::move(tap)]() mutable {
      SendResult sent = session.send_until_stopped(text, std::move(tap), local.get_token());
      {
        std::lock_guard lock(mutex);
        result = std::move(sent);
      }
      ready.notify_all();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(no_thread(e));
  }
  const auto now = std::chrono::steady_clock::now();
  const auto deadline = limit > std::chrono::steady_clock::time_point::max() - now
                            ? std::chrono::steady_clock::time_point::max()
                            : now + limit;
  bool timed_out = false;
  {
    std::unique_lock lock(mutex);
    timed_out = !ready.wait_until(lock, deadline, [&] { return result.has_value(); });
  }
  if (timed_out) local.request_stop();
  sender.join();
  if (timed_out) return std::unexpected(AgentSessionError::ReplyTimeout{});
  return std::move(*result);
}

SendResult send_turn(domain::AgentSession& session, std::string_view text,
                     std::unique_ptr<domain::Sender<ReplyEvent>> tap,
                     std::optional<std::chrono::milliseconds> readiness_limit,
                     std::stop_token stop) {
  if (readiness_limit)
    return send_with_deadline(session, text, std::move(tap), *readiness_limit, std::move(stop));
  return session.send_until_stopped(text, std::move(tap), std::move(stop));
}

}  // namespace

DrainResult drain_with_readiness_and_announcements_outcome(
    std::optional<std::chrono::milliseconds> readiness_limit,
    const std::optional<AnnouncementPublisher>& publisher, domain::AgentSession& session,
    std::string_view text, domain::InputMediator& mediator, domain::RuntimeAgentKey key,
    std::stop_token stop) {
  const DrainCallbacks callbacks{mediator, key};
  if (!publisher) {
    auto stream = send_turn(session, text, nullptr, readiness_limit, std::move(stop));
    if (!stream) return std::unexpected(std::move(stream.error()));
    return drain_stream_to_final(std::move(*stream), callbacks);
  }
  auto channel = std::make_shared<TapChannel>();
  std::thread announcer;
  try {
    announcer = std::thread([channel, publisher = *publisher] {
      std::unique_lock lock(channel->mutex);
      for (;;) {
        channel->ready.wait(lock, [&] { return channel->closed || !channel->queue.empty(); });
        if (channel->queue.empty()) return;
        ReplyEvent event = std::move(channel->queue.front());
        channel->queue.pop_front();
        lock.unlock();
        publisher.publish_event(event);
        lock.lock();
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(no_thread(e));
  }
  auto stream = send_turn(session, text, std::make_unique<TapSender>(channel), readiness_limit,
                          std::move(stop));
  // The session has let go of the tap by now (or will once its send is
  // over); closing here too makes sure the thread ends.
  channel->close();
  announcer.join();
  if (!stream) return std::unexpected(std::move(stream.error()));
  return drain_stream_to_final(std::move(*stream), callbacks, &*publisher);
}

bool structured_no_reply_error(const AgentSessionError& error) {
  const auto* io = std::get_if<AgentSessionError::Io>(&error.value);
  if (io == nullptr) return false;
  return io->text.find("sans événement Final") != std::string::npos ||
         io->text.find("without a structured final") != std::string::npos;
}

}  // namespace kavo::application
