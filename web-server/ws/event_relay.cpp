#include "web-server/ws/event_relay.hpp"

#include <variant>

#include "domain/events.hpp"

namespace kavo::web_server::ws_detail {

// Asio's coroutine frames come from its own operator new and go back
// through its own operator delete; g++ 12 takes the pair for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

awaitable<void> relay_events(std::shared_ptr<Connection> c,
                             std::unique_ptr<infrastructure::RawEventReceiver> receiver) {
  using R = infrastructure::RawEventReceiver;
  auto wake = std::make_shared<Signal>(c->ex);
  c->relay_wake = wake;
  while (!c->relay_stop) {
    auto next = receiver->try_next();
    if (auto* event = std::get_if<domain::DomainEvent>(&next)) {
      // Terminal bytes reach browsers through their attachments only.
      if (std::holds_alternative<domain::DomainEvent::PtyOutput>(event->value)) continue;
      if (c->queue->try_push(ServerFrame::domain_event(*event).to_json()) ==
          FrameQueue::Push::Closed)
        break;
      continue;
    }
    if (std::holds_alternative<R::Lagged>(next)) continue;
    if (std::holds_alternative<R::Closed>(next)) break;
    receiver->on_ready([wake] { wake->notify(); });
    {
      auto waited = wake->wait();
      co_await std::move(waited);
    }
  }
  c->relay_wake.reset();
}

#pragma GCC diagnostic pop

}  // namespace kavo::web_server::ws_detail
