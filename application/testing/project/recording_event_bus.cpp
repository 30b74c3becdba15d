#include "application/testing/project/recording_event_bus.hpp"

#include "application/testing/one_shot.hpp"

namespace kavo::application::testing {
inline namespace project_fakes {

void RecordingEventBus::publish(domain::DomainEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<domain::DomainEvent> RecordingEventBus::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(events_, {});
}

}  // namespace project_fakes
}  // namespace kavo::application::testing
