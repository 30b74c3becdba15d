// The answer of the `health` command: version, time and a fresh
// correlation id. It publishes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "application/error.hpp"

namespace kavo::domain {
class Clock;
class EventBus;
class IdGenerator;
}  // namespace kavo::domain

namespace kavo::application {

inline constexpr std::string_view kAppVersion = "0.3.0";

struct HealthOutput {
  std::string version;
  bool alive = true;
  std::int64_t time_millis = 0;
  std::string correlation_id;
  std::optional<std::string> note;
};

struct HealthUseCasePorts {
  std::shared_ptr<domain::Clock> clock;
  std::shared_ptr<domain::IdGenerator> ids;
  std::shared_ptr<domain::EventBus> events;
};

class HealthUseCase {
 public:
  // The bus is held as every composition builds it, but nothing is
  // published on it: a health check announces no project to the clients.
  explicit HealthUseCase(HealthUseCasePorts ports) : ports_(std::move(ports)) {}
  // Never fails; the note comes back unchanged.
  AppResult<HealthOutput> execute(std::optional<std::string> note);

 private:
  HealthUseCasePorts ports_;
};

}  // namespace kavo::application
