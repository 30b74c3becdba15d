#include "web-server/invoke/errors.hpp"

#include <string>

namespace kavo::web_server {

namespace dto = backend::dto;

std::uint16_t status_for_error(const dto::ErrorDto& e) {
  return static_cast<std::uint16_t>(dto::http_status(e.code));
}

dto::ErrorDto normalize_invoke_error(dto::ErrorDto e) { return dto::for_remote(std::move(e)); }

dto::ErrorDto invalid_args_error(const json::Error& e) {
  return dto::ErrorDto::invalid("invalid command args: " + e.text());
}

dto::ErrorDto serialization_error(const json::Error& e) {
  return {std::string(dto::kSerializationCode), "failed to serialize response: " + e.text()};
}

}  // namespace kavo::web_server
