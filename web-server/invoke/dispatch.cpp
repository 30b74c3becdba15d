#include "web-server/invoke/dispatch.hpp"

#include "base/invariant.hpp"
#include "json/codec.hpp"
#include "json/json.hpp"
#include "web-server/invoke/errors.hpp"
#include "web-server/invoke/table.hpp"
#include "web-server/state.hpp"

namespace kavo::web_server {

namespace dto = backend::dto;

namespace {

struct InvokeRequest {
  std::string command;
  json::Value args;
};
KAVO_JSON_CODEC(InvokeRequest);

constexpr auto json_schema(json::Tag<InvokeRequest>) {
  using R = InvokeRequest;
  return json::record<R>("InvokeRequest", json::required("command", &R::command),
                         json::defaulted("args", &R::args));
}
KAVO_JSON_DEFINE(InvokeRequest)

HttpResponse text_response(std::string body, const std::optional<std::string>& origin) {
  HttpResponse r;
  r.body = std::move(body);
  r.headers.set("content-type", "application/json");
  add_cors_headers(r, origin);
  return r;
}

}  // namespace

backend::core::BackendCore& core_of(const ServerCore& server) {
  KAVO_INVARIANT(server.backend != nullptr, "a work command ran without a backend core");
  return *server.backend;
}

HttpResponse invoke(std::string_view body, ServerState& state,
                    const std::optional<std::string>& origin) {
  auto request = json::read<InvokeRequest>(body);
  if (!request)
    return error_response(400, "INVALID", "invalid invoke request: " + request.error().text(),
                          origin);
  const CommandEntry* entry = find_command(request->command);
  if (entry == nullptr)
    return error_response(400, dto::kUnknownCommandCode, "unknown command: " + request->command,
                          origin);
  const ServerCore& server = state.core();
  // A server of devices alone (no backend core) still answers the probe.
  const bool runnable =
      entry->handler != nullptr && (server.backend != nullptr || entry->name == "health");
  Outcome outcome = runnable ? entry->handler(request->args, server)
                             : std::unexpected(dto::ErrorDto{"INTERNAL", "not built"});
  if (!outcome) {
    dto::ErrorDto e = normalize_invoke_error(std::move(outcome.error()));
    return error_dto_response(status_for_error(e), e, origin);
  }
  return text_response(std::move(*outcome), origin);
}

}  // namespace kavo::web_server
