#include "backend/core/modules/shared.hpp"

#include "base/invariant.hpp"
#include "infrastructure/eventbus/broadcast_event_bus.hpp"

namespace kavo::backend::core {

std::unique_ptr<infrastructure::RawEventReceiver> raw_receiver(const SharedPorts& ports) {
  if (ports.event_bus == nullptr) return nullptr;
  auto bus = std::dynamic_pointer_cast<infrastructure::AsyncBroadcastEventBus>(ports.event_bus);
  KAVO_INVARIANT(bus != nullptr, "the shared event bus is not the broadcast bus");
  return bus->raw_receiver();
}

}  // namespace kavo::backend::core
