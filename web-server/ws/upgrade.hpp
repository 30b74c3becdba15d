// The WebSocket upgrade's checks and its answer:
//
//   auto checked = validate_ws_upgrade(head.headers, peer, state);  // a worker
//   if (auto* refused = std::get_if<HttpResponse>(&checked)) write(*refused);
//   else write(ws_upgrade_answer(std::get<ValidatedUpgrade>(checked).accept));
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "domain/device.hpp"
#include "web-server/address.hpp"
#include "web-server/http.hpp"

namespace kavo::web_server {

class ServerState;

struct ValidatedUpgrade {
  std::string accept;
  domain::PairedDevice device;
  std::optional<std::string> origin;
};

// The checks in their order, the first failure deciding (logged as a
// security event). Blocks on the device store: run it on a worker.
std::variant<ValidatedUpgrade, HttpResponse> validate_ws_upgrade(const HeaderMap& headers,
                                                                 const IpAddress& peer,
                                                                 ServerState& state);

// The `101` answer's bytes.
std::string ws_upgrade_answer(std::string_view accept);

}  // namespace kavo::web_server
