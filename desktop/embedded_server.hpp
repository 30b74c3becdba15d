// The controller of the embedded remote-access server. The server itself is
// not part of this build, so the controller stays stopped: it never starts,
// a pairing code is UNAVAILABLE and stopping only reports the stopped state.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backend/dto/error.hpp"
#include "base/result.hpp"
#include "json/declare.hpp"

namespace kavo::desktop {

struct PairingCodeDto {
  std::string code;
  // Milliseconds since the Unix epoch.
  std::uint64_t expires_at_ms = 0;
  std::uint64_t ttl_seconds = 0;
  friend bool operator==(const PairingCodeDto&, const PairingCodeDto&) = default;
};
KAVO_JSON_CODEC(PairingCodeDto);

class EmbeddedServerController {
 public:
  // Settings live at `<app data>/deployment/server-exposure.json`.
  static std::shared_ptr<EmbeddedServerController> with_resource_dir(
      std::string app_data_dir, std::optional<std::string> resource_dir);

  Result<PairingCodeDto, backend::dto::ErrorDto> generate_pairing_code();
  void stop();
  bool running();

  std::string settings_path() const { return app_data_dir_ + "/deployment/server-exposure.json"; }

 private:
  EmbeddedServerController(std::string app_data_dir, std::optional<std::string> resource_dir)
      : app_data_dir_(std::move(app_data_dir)), resource_dir_(std::move(resource_dir)) {}

  std::mutex mu_;
  std::string app_data_dir_;
  std::optional<std::string> resource_dir_;
};

}  // namespace kavo::desktop
