// The events a test's commands published, in their wire form. A marker
// published here closes the list, so nothing is waited for that may never
// come; terminal output is left out.
#pragma once

#include <string>
#include <vector>

#include "backend/dto/events.hpp"
#include "base/uuid.hpp"
#include "domain/ids.hpp"
#include "domain/ports/event_bus.hpp"

namespace kavo::backend::testing {

inline std::vector<std::string> take_events(domain::EventBus& bus, domain::EventStream& events) {
  const auto marker = domain::SessionId::from_uuid(*Uuid::parse("ffffffff-ffff-4fff-bfff-ffffffffffff"));
  bus.publish(domain::DomainEvent::PtyOutput{marker, {}});
  std::vector<std::string> out;
  while (auto e = events.next()) {
    if (const auto* pty = std::get_if<domain::DomainEvent::PtyOutput>(&e->value)) {
      if (pty->session_id == marker) break;
      continue;
    }
    out.push_back(backend::dto::DomainEventDto::from(*e).to_json());
  }
  return out;
}

}  // namespace kavo::backend::testing
