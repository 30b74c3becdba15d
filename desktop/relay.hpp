// The domain-event relay: one thread for the life of the windowed process
// that forwards every event of the bus to all web views as
// "domain://event", plus "model_server_status_changed" and
// "agent_launch_failed" after the generic event of those two kinds.
// Terminal output never goes this way; it has its channels.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "desktop/window_shell.hpp"
#include "domain/events.hpp"
#include "infrastructure/eventbus/broadcast_event_bus.hpp"

namespace kavo::desktop {

inline constexpr std::string_view kDomainEvent = "domain://event";
inline constexpr std::string_view kModelServerStatusChanged = "model_server_status_changed";
inline constexpr std::string_view kAgentLaunchFailed = "agent_launch_failed";

// Emits the event's window-shell events; failures to emit are dropped.
void relay_event(WindowShell& shell, const domain::DomainEvent& event);

// Runs until the bus closes. The destructor relays what the receiver still
// holds, then ends the relay even while the bus lives on: a holder of the
// bus that outlives the shell cannot keep the process from ending.
class EventRelay {
 public:
  EventRelay(std::shared_ptr<WindowShell> shell,
             std::unique_ptr<infrastructure::RawEventReceiver> receiver);
  ~EventRelay();
  EventRelay(const EventRelay&) = delete;
  EventRelay& operator=(const EventRelay&) = delete;

 private:
  struct Wake;
  std::shared_ptr<Wake> wake_;
  std::thread thread_;
};

}  // namespace kavo::desktop
