// An event bus that keeps what was published and still streams it to its
// subscribers. Safe from several threads.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "domain/events.hpp"
#include "domain/testing/event_bus.hpp"

namespace kavo::application::testing {

// Keeps every event published, for a test to read or take in order.
class RecordingEventBus final : public domain::testing::FakeEventBus {
 public:
  void publish(domain::DomainEvent event) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    }
    FakeEventBus::publish(std::move(event));
  }
  // The events published since the last take.
  std::vector<domain::DomainEvent> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  std::vector<domain::DomainEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The statuses published for `id`, in order.
  std::vector<domain::ModelServerLifecycleStatus> statuses(domain::LocalModelServerId id) const {
    std::vector<domain::ModelServerLifecycleStatus> out;
    for (const domain::DomainEvent& e : events())
      if (const auto* s = e.get_if<domain::DomainEvent::ModelServerStatusChanged>();
          s && s->server_id == id)
        out.push_back(s->status);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<domain::DomainEvent> events_;
};

}  // namespace kavo::application::testing
