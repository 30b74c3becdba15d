// The JSON frames of the WebSocket: what a browser sends (`ClientFrame`),
// what the server queues (`ServerFrame`, written as `kind`, `replyTo`,
// `payload` with the payload's keys sorted), and the small readers of a
// client frame's payload that the operations share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "backend/dto/error.hpp"
#include "base/result.hpp"
#include "domain/ids.hpp"
#include "json/declare.hpp"
#include "json/value.hpp"

namespace kavo::domain {
struct DomainEvent;
struct TerminalSizeMark;
}

namespace kavo::web_server {

struct ClientFrame {
  std::string id;
  std::string kind;
  // Absent: null.
  json::Value payload;
};
KAVO_JSON_CODEC(ClientFrame);

// The reader's description of a text that is no client frame.
Result<ClientFrame, std::string> parse_client_frame(std::string_view text);

struct ServerFrame {
  std::string kind;
  std::optional<std::string> reply_to;
  json::Value payload;

  static ServerFrame pong();
  static ServerFrame error(std::optional<std::string> reply_to,
                           std::optional<std::string> session_id, std::string_view code,
                           std::string_view message);
  // `scrollback` empty: no element; else one at seq 0, with the sizes it
  // was written at as `sizes` when there are any. `offset`, where known, is
  // where the scrollback ends in all the terminal wrote.
  static ServerFrame attached(std::string reply_to, std::string_view session_id,
                              std::uint16_t rows, std::uint16_t cols,
                              std::span<const std::uint8_t> scrollback, std::uint64_t next_seq,
                              bool gap, std::optional<std::string> assigned_conversation_id,
                              std::span<const domain::TerminalSizeMark> sizes = {},
                              std::optional<std::uint64_t> offset = std::nullopt);
  static ServerFrame status(domain::SessionId session, std::string_view status,
                            std::optional<std::int32_t> exit_code);
  static ServerFrame domain_event(const domain::DomainEvent& event);

  std::string to_json() const;
};

// The "terminal.output" frame's text, written without a tree: it is the
// one frame of the bulk path.
std::string terminal_output_json(std::string_view session_id, std::uint64_t seq,
                                 std::span<const std::uint8_t> bytes);

// The member when it is an integer from 0 to 65535.
std::optional<std::uint16_t> payload_u16(const json::Value& payload, std::string_view name);
// The member's text, or INVALID "payload requires {}".
Result<std::string, backend::dto::ErrorDto> payload_string(const json::Value& payload,
                                                           std::string_view name);
// The `sessionId` member when it is a string.
std::optional<std::string> payload_session_id(const json::Value& payload);

}  // namespace kavo::web_server
