// Readies a project's MCP socket path for binding. A socket file left by
// an earlier run is removed; a socket that still accepts a connection
// belongs to another running instance and is left alone, as is any entry
// that is not a socket.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kavo::backend::core {

// The path's parent folders are made (errors ignored). An error text when
// the path cannot be bound: "socket in use by another instance: <path>"
// or "path taken by a non-socket entry: <path>".
Result<void, std::string> prepare_socket_path(std::string_view path);

}  // namespace kavo::backend::core
