// ErrorDto: the error of every command of both doors, {code, message}.
// The remote door sends the same record, with a version conflict raised to
// CONFLICT and a few codes of its own, and picks its HTTP status from the
// code.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "application/error.hpp"
#include "json/declare.hpp"

namespace kavo::backend::dto {

// The remote door's own codes.
inline constexpr std::string_view kConflictCode = "CONFLICT";
inline constexpr std::string_view kUnknownCommandCode = "UNKNOWN_COMMAND";
inline constexpr std::string_view kUnauthorizedCode = "UNAUTHORIZED";
inline constexpr std::string_view kForbiddenCode = "FORBIDDEN";
inline constexpr std::string_view kSerializationCode = "SERIALIZATION";

struct ErrorDto {
  std::string code;
  std::string message;

  // The application error's code and its prefixed message.
  static ErrorDto from(const application::AppError& e);
  // Code INVALID with the message as given (no prefix).
  static ErrorDto invalid(std::string message);

  friend bool operator==(const ErrorDto&, const ErrorDto&) = default;
};
KAVO_JSON_CODEC(ErrorDto);

// So that KAVO_TRY passes a use case's error on as the record.
ErrorDto error_from(std::type_identity<ErrorDto>, const application::AppError& e);

// The record as the remote door sends it: INVALID whose message holds
// "version conflict" becomes CONFLICT; any other record is unchanged.
ErrorDto for_remote(ErrorDto e);

// The remote door's HTTP status for a code: 400, 401, 403, 404, 409, else 500.
int http_status(std::string_view code);

}  // namespace kavo::backend::dto
