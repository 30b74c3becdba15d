#include "backend/dto/error.hpp"

#include <utility>

#include "json/codec.hpp"

namespace kavo::backend::dto {

ErrorDto ErrorDto::from(const application::AppError& e) {
  return ErrorDto{std::string(e.code()), e.message()};
}

ErrorDto ErrorDto::invalid(std::string message) { return ErrorDto{"INVALID", std::move(message)}; }

ErrorDto error_from(std::type_identity<ErrorDto>, const application::AppError& e) {
  return ErrorDto::from(e);
}

ErrorDto for_remote(ErrorDto e) {
  if (e.code == "INVALID" && e.message.find("version conflict") != std::string::npos)
    e.code = kConflictCode;
  return e;
}

int http_status(std::string_view code) {
  if (code == "INVALID" || code == kUnknownCommandCode) return 400;
  if (code == kUnauthorizedCode) return 401;
  if (code == kForbiddenCode) return 403;
  if (code == "NOT_FOUND") return 404;
  if (code == kConflictCode) return 409;
  return 500;
}

constexpr auto json_schema(json::Tag<ErrorDto>) {
  using R = ErrorDto;
  return json::record<R>("ErrorDto", json::required("code", &R::code),
                         json::required("message", &R::message));
}
KAVO_JSON_DEFINE(ErrorDto)

}  // namespace kavo::backend::dto
