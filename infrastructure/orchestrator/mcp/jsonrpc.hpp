// The JSON-RPC 2.0 messages of the MCP server, one compact JSON text per
// line: the request read from a line, the response and its error.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/declare.hpp"
#include "json/error.hpp"
#include "json/value.hpp"

namespace kavo::infrastructure {

inline constexpr std::int32_t kParseError = -32700;
inline constexpr std::int32_t kInvalidRequest = -32600;
inline constexpr std::int32_t kMethodNotFound = -32601;
inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kInternalError = -32603;

struct JsonRpcRequest {
  std::string jsonrpc;
  // Null counts as absent: a request without an id is a notification.
  std::optional<json::Value> id;
  std::string method;
  std::optional<json::Value> params;
};

struct JsonRpcError {
  std::int32_t code = 0;
  std::string message;
  std::optional<json::Value> data;
  friend bool operator==(const JsonRpcError&, const JsonRpcError&) = default;
};

struct JsonRpcResponse {
  std::string jsonrpc = "2.0";
  json::Value id;
  std::optional<json::Value> result;
  std::optional<JsonRpcError> error;

  static JsonRpcResponse success(json::Value id, json::Value result);
  static JsonRpcResponse failure(json::Value id, JsonRpcError error);
};

KAVO_JSON_CODEC(JsonRpcRequest);
KAVO_JSON_CODEC(JsonRpcError);
KAVO_JSON_CODEC(JsonRpcResponse);

// One received line (surrounding white space allowed) as a request; keys
// other than the four are ignored.
std::expected<JsonRpcRequest, json::Error> read_request(std::string_view line);

// The compact text of a response, without the line feed.
std::string response_text(const JsonRpcResponse& response);

}  // namespace kavo::infrastructure
