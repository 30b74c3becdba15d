// The in-process bus of domain events.
//
// Safe from any thread; every operation returns at once. A
// `Stream` result blocks its reader between items: drain it on a thread of its own.
#pragma once

#include <memory>

#include "domain/ports/forward.hpp"
#include "domain/ports/stream.hpp"

namespace kavo::domain {

using EventStream = Stream<DomainEvent>;

class EventBus {
 public:
  virtual ~EventBus() = default;
  // Never fails and never blocks: each subscription that exists now gets
  // its own copy; with none the event is dropped.
  virtual void publish(DomainEvent event) = 0;
  // A new independent subscription that sees the events published after
  // this call. A reader that falls more than the bus's buffer behind skips
  // the events it missed, silently, and goes on with the oldest one still
  // held. The stream ends when the bus closes.
  virtual std::unique_ptr<EventStream> subscribe() = 0;
};

}  // namespace kavo::domain
