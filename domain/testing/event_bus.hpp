// An in-memory event bus for tests, with the behaviour the port promises
// (see Broadcast). Closing it, or destroying it, ends every subscription
// once its reader has taken what was published.
#pragma once

#include <cstddef>
#include <memory>

#include "domain/events.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/testing/broadcast.hpp"

namespace kavo::domain::testing {

class FakeEventBus : public EventBus {
 public:
  explicit FakeEventBus(std::size_t capacity = 1024) : events_(capacity) {}

  void publish(DomainEvent event) override { events_.publish(std::move(event)); }
  std::unique_ptr<EventStream> subscribe() override { return events_.subscribe(); }
  void close() { events_.close(); }

 private:
  Broadcast<DomainEvent> events_;
};

}  // namespace kavo::domain::testing
