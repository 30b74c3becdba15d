#include "infrastructure/orchestrator/mcp/jsonrpc.hpp"

#include "json/codec.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure {

JsonRpcResponse JsonRpcResponse::success(json::Value id, json::Value result) {
  JsonRpcResponse r;
  r.id = std::move(id);
  r.result = std::move(result);
  return r;
}

JsonRpcResponse JsonRpcResponse::failure(json::Value id, JsonRpcError error) {
  JsonRpcResponse r;
  r.id = std::move(id);
  r.error = std::move(error);
  return r;
}

constexpr auto json_schema(json::Tag<JsonRpcRequest>) {
  using R = JsonRpcRequest;
  return json::record<R>("JsonRpcRequest", json::required("jsonrpc", &R::jsonrpc),
                         json::optional("id", &R::id), json::required("method", &R::method),
                         json::optional("params", &R::params));
}

constexpr auto json_schema(json::Tag<JsonRpcError>) {
  using R = JsonRpcError;
  return json::record<R>("JsonRpcError", json::required("code", &R::code),
                         json::required("message", &R::message),
                         json::optional("data", &R::data, json::omit_absent));
}

constexpr auto json_schema(json::Tag<JsonRpcResponse>) {
  using R = JsonRpcResponse;
  return json::record<R>("JsonRpcResponse", json::required("jsonrpc", &R::jsonrpc),
                         json::required("id", &R::id),
                         json::optional("result", &R::result, json::omit_absent),
                         json::optional("error", &R::error, json::omit_absent));
}

KAVO_JSON_DEFINE(JsonRpcRequest)
KAVO_JSON_DEFINE(JsonRpcError)
KAVO_JSON_DEFINE(JsonRpcResponse)

std::expected<JsonRpcRequest, json::Error> read_request(std::string_view line) {
  return json::read<JsonRpcRequest>(line);
}

std::string response_text(const JsonRpcResponse& response) { return json::write_compact(response); }

}  // namespace kavo::infrastructure
