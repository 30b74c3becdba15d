// The remote door's error records and their HTTP statuses. Pure functions:
// each takes its input and yields a record or a number.
#pragma once

#include <cstdint>

#include "backend/dto/error.hpp"
#include "json/error.hpp"

namespace kavo::web_server {

// 400 for INVALID and UNKNOWN_COMMAND, 401, 403, 404, 409, else 500; the
// code is compared byte for byte.
std::uint16_t status_for_error(const backend::dto::ErrorDto& e);

// INVALID whose message holds "version conflict" becomes CONFLICT.
backend::dto::ErrorDto normalize_invoke_error(backend::dto::ErrorDto e);

// INVALID "invalid command args: {}" with the reader's description.
backend::dto::ErrorDto invalid_args_error(const json::Error& e);

// SERIALIZATION "failed to serialize response: {}".
backend::dto::ErrorDto serialization_error(const json::Error& e);

}  // namespace kavo::web_server
