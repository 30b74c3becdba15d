// The in-process event bus: a ring of the 1024 most recent events that
// every receiver reads at its own position. Publishing stores one shared
// event and wakes waiters; it never waits on a receiver, so a receiver that
// stops reading costs the others nothing and only loses its oldest events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "domain/ports/event_bus.hpp"

namespace kavo::infrastructure {

struct BusRing;

// One receiver of the bus, for consumers that wait without a thread of
// their own (an Asio coroutine arms `on_ready` and resumes on it).
class RawEventReceiver {
 public:
  struct Lagged {
    std::uint64_t missed;
  };
  struct Empty {};
  struct Closed {};
  using Next = std::variant<domain::DomainEvent, Lagged, Empty, Closed>;

  explicit RawEventReceiver(std::shared_ptr<BusRing> ring);
  ~RawEventReceiver();
  RawEventReceiver(const RawEventReceiver&) = delete;
  RawEventReceiver& operator=(const RawEventReceiver&) = delete;

  // Never blocks. After `Lagged` the next call yields the oldest event still
  // held.
  Next try_next();
  // Blocks until an event or the end; a lag is skipped silently.
  std::optional<domain::DomainEvent> next_blocking();
  // Calls `ready` once, on the publishing thread or at once, as soon as
  // `try_next` has something other than `Empty` to say. A later call
  // replaces a callback not yet called. A publish under way may still call
  // it while the receiver is being dropped, so it must own what it touches
  // (post to an executor holding a shared state, say).
  void on_ready(std::function<void()> ready);

 private:
  std::shared_ptr<BusRing> ring_;
  std::uint64_t next_;
  std::uint64_t id_;
};

class AsyncBroadcastEventBus final : public domain::EventBus {
 public:
  static constexpr std::size_t kCapacity = 1024;

  AsyncBroadcastEventBus();
  // Receivers drain what is still held, then see the end.
  ~AsyncBroadcastEventBus() override;
  AsyncBroadcastEventBus(const AsyncBroadcastEventBus&) = delete;
  AsyncBroadcastEventBus& operator=(const AsyncBroadcastEventBus&) = delete;

  void publish(domain::DomainEvent event) override;
  std::unique_ptr<domain::EventStream> subscribe() override;
  std::unique_ptr<RawEventReceiver> raw_receiver();

 private:
  std::shared_ptr<BusRing> ring_;
};

}  // namespace kavo::infrastructure
