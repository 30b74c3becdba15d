#include "application/health.hpp"

#include "domain/ports/clock.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/id_generator.hpp"

namespace kavo::application {

AppResult<HealthOutput> HealthUseCase::execute(std::optional<std::string> note) {
  const Uuid correlation = ports_.ids->new_uuid();
  return HealthOutput{std::string(kAppVersion), true, ports_.clock->now_millis(),
                      correlation.to_string(), std::move(note)};
}

}  // namespace kavo::application
