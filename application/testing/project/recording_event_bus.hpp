// An event bus that keeps what was published and hands out no stream, for the
// project, ticket and sprint tests.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "domain/events.hpp"
#include "domain/ports/event_bus.hpp"

namespace kavo::application::testing {
// Each fake set links under its own inline namespace: the sets were written
// apart and some of their names coincide.
inline namespace project_fakes {

// Keeps every event published, in order.
class RecordingEventBus final : public domain::EventBus {
 public:
  void publish(domain::DomainEvent event) override;
  std::unique_ptr<domain::EventStream> subscribe() override { return nullptr; }
  std::vector<domain::DomainEvent> take();

 private:
  std::mutex mutex_;
  std::vector<domain::DomainEvent> events_;
};

}  // namespace project_fakes
}  // namespace kavo::application::testing
