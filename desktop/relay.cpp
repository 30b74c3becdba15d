#include "desktop/relay.hpp"

#include "backend/events/domain_event_dto.hpp"

namespace kavo::desktop {

namespace events = backend::events;

void relay_event(WindowShell& shell, const domain::DomainEvent& event) {
  using E = domain::DomainEvent;
  if (std::holds_alternative<E::PtyOutput>(event.value)) return;
  (void)shell.emit_all(kDomainEvent, events::DomainEventDto::from(event).to_json());
  if (const auto* e = std::get_if<E::ModelServerStatusChanged>(&event.value))
    (void)shell.emit_all(kModelServerStatusChanged,
                         events::ModelServerStatusChangedDto::from(*e).to_json());
  else if (const auto* f = std::get_if<E::AgentLaunchFailed>(&event.value))
    (void)shell.emit_all(kAgentLaunchFailed, events::AgentLaunchFailedDto::from(*f).to_json());
}

EventRelay::EventRelay(std::shared_ptr<WindowShell> shell,
                       std::unique_ptr<infrastructure::RawEventReceiver> receiver)
    : thread_([shell = std::move(shell), receiver = std::move(receiver)] {
        // A lag is skipped: the relay goes on with the oldest event held.
        while (auto event = receiver->next_blocking()) relay_event(*shell, *event);
      }) {}

EventRelay::~EventRelay() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace kavo::desktop
