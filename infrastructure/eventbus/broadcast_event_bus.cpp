#include "infrastructure/eventbus/broadcast_event_bus.hpp"

#include <array>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "domain/events.hpp"

namespace kavo::infrastructure {

struct BusRing {
  std::mutex mutex;
  std::condition_variable arrived;
  // Slot seq % capacity holds event number seq for the last `capacity`
  // sequence numbers; shared so a slow reader copies outside the lock.
  std::array<std::shared_ptr<const domain::DomainEvent>, AsyncBroadcastEventBus::kCapacity> slots;
  std::uint64_t end = 0;
  std::size_t receivers = 0;
  std::uint64_t next_id = 0;
  std::unordered_map<std::uint64_t, std::function<void()>> armed;
  bool closed = false;

  std::uint64_t oldest() const { return end > slots.size() ? end - slots.size() : 0; }
};

namespace {

class BroadcastIter final : public domain::EventStream {
 public:
  explicit BroadcastIter(std::shared_ptr<BusRing> ring) : receiver_(std::move(ring)) {}
  std::optional<domain::DomainEvent> next() override { return receiver_.next_blocking(); }

 private:
  RawEventReceiver receiver_;
};

}  // namespace

RawEventReceiver::RawEventReceiver(std::shared_ptr<BusRing> ring) : ring_(std::move(ring)) {
  std::lock_guard lock(ring_->mutex);
  ++ring_->receivers;
  next_ = ring_->end;
  id_ = ring_->next_id++;
}

RawEventReceiver::~RawEventReceiver() {
  std::lock_guard lock(ring_->mutex);
  --ring_->receivers;
  ring_->armed.erase(id_);
}

RawEventReceiver::Next RawEventReceiver::try_next() {
  std::shared_ptr<const domain::DomainEvent> event;
  {
    std::lock_guard lock(ring_->mutex);
    if (next_ < ring_->oldest()) {
      const auto missed = ring_->oldest() - next_;
      next_ = ring_->oldest();
      return Lagged{missed};
    }
    if (next_ == ring_->end) {
      if (ring_->closed) return Closed{};
      return Empty{};
    }
    event = ring_->slots[next_++ % ring_->slots.size()];
  }
  return *event;
}

std::optional<domain::DomainEvent> RawEventReceiver::next_blocking() {
  for (;;) {
    {
      std::unique_lock lock(ring_->mutex);
      ring_->arrived.wait(lock, [&] { return next_ < ring_->end || ring_->closed; });
    }
    auto next = try_next();
    if (auto* event = std::get_if<domain::DomainEvent>(&next)) return std::move(*event);
    if (std::holds_alternative<Closed>(next)) return std::nullopt;
  }
}

void RawEventReceiver::on_ready(std::function<void()> ready) {
  {
    std::lock_guard lock(ring_->mutex);
    if (next_ == ring_->end && !ring_->closed) {
      ring_->armed.insert_or_assign(id_, std::move(ready));
      return;
    }
  }
  ready();
}

AsyncBroadcastEventBus::AsyncBroadcastEventBus() : ring_(std::make_shared<BusRing>()) {}

AsyncBroadcastEventBus::~AsyncBroadcastEventBus() {
  decltype(ring_->armed) armed;
  {
    std::lock_guard lock(ring_->mutex);
    ring_->closed = true;
    armed.swap(ring_->armed);
  }
  ring_->arrived.notify_all();
  for (auto& [id, ready] : armed) ready();
}

void AsyncBroadcastEventBus::publish(domain::DomainEvent event) {
  auto shared = std::make_shared<const domain::DomainEvent>(std::move(event));
  decltype(ring_->armed) armed;
  {
    std::lock_guard lock(ring_->mutex);
    if (ring_->receivers == 0) return;
    // The displaced event is released outside the lock.
    shared.swap(ring_->slots[ring_->end++ % ring_->slots.size()]);
    if (!ring_->armed.empty()) armed.swap(ring_->armed);
  }
  ring_->arrived.notify_all();
  for (auto& [id, ready] : armed) ready();
}

std::unique_ptr<domain::EventStream> AsyncBroadcastEventBus::subscribe() {
  return std::make_unique<BroadcastIter>(ring_);
}

std::unique_ptr<RawEventReceiver> AsyncBroadcastEventBus::raw_receiver() {
  return std::make_unique<RawEventReceiver>(ring_);
}

}  // namespace kavo::infrastructure
