#include "application/health.hpp"

namespace kavo::application {

AppResult<HealthOutput> HealthUseCase::execute(std::optional<std::string> note) {
  const Uuid correlation = ids_->new_uuid();
  return HealthOutput{std::string(kAppVersion), true, clock_->now_millis(), correlation.to_string(),
                      std::move(note)};
}

}  // namespace kavo::application
