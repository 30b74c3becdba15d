// What the frame handlers share: a failure as the error frame's record, and
// a request read from a client frame's payload.
//
//   auto request = request_record<OpenTerminalRequestDto>(frame.payload);
//   if (!request) co_return std::unexpected(request.error());
//   if (!opened) co_return std::unexpected(app_error(opened.error()));
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "application/error.hpp"
#include "backend/dto/error.hpp"
#include "backend/dto/ids.hpp"
#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/ports/pty_port.hpp"
#include "json/json.hpp"
#include "web-server/ws_frames.hpp"

namespace kavo::web_server::ws_detail {

using backend::dto::ErrorDto;

template <class T>
using DtoResult = Result<T, ErrorDto>;

inline ErrorDto app_error(const application::AppError& e) { return ErrorDto::from(e); }
inline ErrorDto pty_error(const domain::PtyError& e) {
  return ErrorDto::from(application::error_from(std::type_identity<application::AppError>(), e));
}
inline const ErrorDto kClosed{"WS_CLOSED", "websocket output closed"};

// The request record from the payload's `request` member, else the whole
// payload.
template <class T>
DtoResult<T> request_record(const json::Value& payload) {
  const json::Value* inner = payload.find("request");
  auto read = json::read_tree<T>(inner != nullptr ? *inner : payload);
  if (!read) return std::unexpected(ErrorDto::invalid("invalid command args: " + read.error().text()));
  return std::move(*read);
}

inline DtoResult<domain::SessionId> session_of(const json::Value& payload) {
  const std::string text = KAVO_TRY(payload_string(payload, "sessionId"));
  return backend::dto::parse_session_id(text);
}

}  // namespace kavo::web_server::ws_detail
