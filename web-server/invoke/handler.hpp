// What every command handler shares: its outcome (the answer's JSON text,
// keys sorted at every depth, or the error record) and the answer builders.
#pragma once

#include <string>

#include "backend/dto/error.hpp"
#include "backend/dto/wire.hpp"
#include "base/result.hpp"
#include "json/value.hpp"
#include "web-server/invoke/command_args.hpp"
#include "web-server/invoke/errors.hpp"

namespace kavo::backend::core {
class BackendCore;
}

namespace kavo::web_server {

struct ServerCore;

using Outcome = Result<std::string, backend::dto::ErrorDto>;

// Borrows the request's `args` and what the server uses of the core.
using Handler = Outcome (*)(const CommandArgs& args, const ServerCore& server);

// The record as the remote door writes it.
template <class T>
Outcome answer(const T& record) {
  auto text = backend::dto::remote_json(record);
  if (!text) return std::unexpected(serialization_error(text.error()));
  return std::move(*text);
}

inline Outcome answer_null() { return std::string("null"); }

// The backend core behind the server; the dispatcher runs no work handler
// without one.
backend::core::BackendCore& core_of(const ServerCore& server);

}  // namespace kavo::web_server
