// An event bus that keeps what was published and still streams it to its
// subscribers. Safe from several threads.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "domain/events.hpp"
#include "domain/testing/event_bus.hpp"

namespace kavo::application::testing {
// Keeps every event published, for a test to take in order.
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

 private:
  std::mutex mutex_;
  std::vector<domain::DomainEvent> events_;
};

}  // namespace kavo::application::testing
