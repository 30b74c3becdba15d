#include "desktop/relay.hpp"

#include <condition_variable>
#include <mutex>

#include "backend/dto/events.hpp"

namespace kavo::desktop {

namespace dto = backend::dto;

void relay_event(WindowShell& shell, const domain::DomainEvent& event) {
  using E = domain::DomainEvent;
  if (std::holds_alternative<E::PtyOutput>(event.value)) return;
  (void)shell.emit_all(kDomainEvent, dto::DomainEventDto::from(event).to_json());
  if (const auto* e = std::get_if<E::ModelServerStatusChanged>(&event.value))
    (void)shell.emit_all(kModelServerStatusChanged,
                         dto::ModelServerStatusChangedDto::from(*e).to_json());
  else if (const auto* f = std::get_if<E::AgentLaunchFailed>(&event.value))
    (void)shell.emit_all(kAgentLaunchFailed, dto::AgentLaunchFailedDto::from(*f).to_json());
}

struct EventRelay::Wake {
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  bool stop = false;
};

EventRelay::EventRelay(std::shared_ptr<WindowShell> shell,
                       std::unique_ptr<infrastructure::RawEventReceiver> receiver)
    : wake_(std::make_shared<Wake>()) {
  thread_ = std::thread([shell = std::move(shell), receiver = std::move(receiver), wake = wake_] {
    using R = infrastructure::RawEventReceiver;
    for (;;) {
      R::Next next = receiver->try_next();
      if (auto* event = std::get_if<domain::DomainEvent>(&next)) {
        relay_event(*shell, *event);
        continue;
      }
      // A lag is skipped: the relay goes on with the oldest event held.
      if (std::holds_alternative<R::Lagged>(next)) continue;
      if (std::holds_alternative<R::Closed>(next)) return;
      receiver->on_ready([wake] {
        std::lock_guard lock(wake->mu);
        wake->ready = true;
        wake->cv.notify_all();
      });
      std::unique_lock lock(wake->mu);
      wake->cv.wait(lock, [&] { return wake->ready || wake->stop; });
      if (!wake->ready) return;
      wake->ready = false;
    }
  });
}

EventRelay::~EventRelay() {
  {
    std::lock_guard lock(wake_->mu);
    wake_->stop = true;
    wake_->cv.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

}  // namespace kavo::desktop
