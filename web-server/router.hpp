// The router: the checks in their order, the CORS preflight, the API
// routes (pairing, pairing codes, logout, devices, remote commands) and
// the web client's files for every other path. It always answers.
#pragma once

#include <string>

#include "web-server/address.hpp"
#include "web-server/http.hpp"

namespace kavo::web_server {

class ServerState;

// Blocks on the device store and file reads: run it on a worker thread.
HttpResponse dispatch_http(const HttpRequest& request, const IpAddress& peer, ServerState& state);

}  // namespace kavo::web_server
