#include "desktop/embedded_server.hpp"

#include "json/codec.hpp"

namespace kavo::desktop {

std::shared_ptr<EmbeddedServerController> EmbeddedServerController::with_resource_dir(
    std::string app_data_dir, std::optional<std::string> resource_dir) {
  return std::shared_ptr<EmbeddedServerController>(
      new EmbeddedServerController(std::move(app_data_dir), std::move(resource_dir)));
}

Result<PairingCodeDto, backend::dto::ErrorDto> EmbeddedServerController::generate_pairing_code() {
  std::lock_guard lock(mu_);
  return std::unexpected(backend::dto::ErrorDto{"UNAVAILABLE", "embedded server is not running"});
}

void EmbeddedServerController::stop() { std::lock_guard lock(mu_); }

bool EmbeddedServerController::running() {
  std::lock_guard lock(mu_);
  return false;
}

constexpr auto json_schema(json::Tag<PairingCodeDto>) {
  using R = PairingCodeDto;
  return json::record<R>("PairingCodeDto", json::required("code", &R::code),
                         json::required("expiresAtMs", &R::expires_at_ms),
                         json::required("ttlSeconds", &R::ttl_seconds));
}
KAVO_JSON_DEFINE(PairingCodeDto)

}  // namespace kavo::desktop
