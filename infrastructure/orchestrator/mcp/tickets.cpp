#include "infrastructure/orchestrator/mcp/tickets.hpp"

#include "json/codec.hpp"

namespace kavo::infrastructure {

TicketToolError TicketToolError::create(std::string_view code, std::string_view message) {
  return {std::string(code), std::string(message)};
}

std::string TicketToolError::to_string() const { return code + ": " + message; }

json::Value TicketToolError::to_value() const {
  return json::Value(json::Object{{"code", json::Value(code)}, {"message", json::Value(message)}});
}

constexpr auto json_schema(json::Tag<TicketToolError>) {
  using R = TicketToolError;
  return json::record<R>("TicketToolError", json::required("code", &R::code),
                         json::required("message", &R::message));
}
KAVO_JSON_DEFINE(TicketToolError)

}  // namespace kavo::infrastructure
