// POST /api/invoke: the body read as {command, args}, the command found
// in the table and its handler run against the backend core; the answer
// is the handler's record with 200, or its error record with the status
// of its code (a version conflict as CONFLICT). It always answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "web-server/http.hpp"

namespace kavo::web_server {

class ServerState;

// Blocks on the handler's use case: run it on the server's worker pool.
HttpResponse invoke(std::string_view body, ServerState& state,
                    const std::optional<std::string>& origin);

}  // namespace kavo::web_server
