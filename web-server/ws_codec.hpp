// The WebSocket's wire level: the accept value of the upgrade, the token
// test of its headers, and the small subset of framing the server speaks:
// final frames only, masked client frames of at most 65,536 bytes, never a
// masked server frame. Reserved bits, the control-frame size limit, the
// shortest length form and UTF-8 are not checked here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace kavo::web_server {

class HeaderMap;

inline constexpr std::size_t kMaxClientPayload = 65'536;

// SHA-1 of the key and RFC 6455's GUID, in padded standard Base64.
std::string websocket_accept(std::string_view key);

// The named header's first value holds `token` as one of its
// comma-separated elements (blanks trimmed, ASCII case ignored); false
// for a value with a byte outside tab and visible ASCII.
bool header_contains_token(const HeaderMap& headers, std::string_view name,
                           std::string_view token);


enum class WsOpcode : std::uint8_t { Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

struct WsFrame {
  WsOpcode opcode = WsOpcode::Text;
  std::vector<std::uint8_t> payload;
  friend bool operator==(const WsFrame&, const WsFrame&) = default;
};

struct WsFrameError {
  struct Incomplete {
    static constexpr std::string_view kText = "incomplete websocket frame";
  };
  struct Protocol {
    static constexpr std::string_view kText = "websocket protocol error: {}";
    std::string text;
  };
  struct PayloadTooLarge {
    static constexpr std::string_view kText = "websocket frame payload too large";
  };
  std::variant<Incomplete, Protocol, PayloadTooLarge> value;

  std::string message() const;
  friend bool operator==(const WsFrameError&, const WsFrameError&) = default;
};

// Header bytes that follow the first two, from the second byte alone.
std::size_t ws_header_rest(std::uint8_t second);

// The declared payload length of the header at the start of `header` (at
// least two bytes); `Incomplete` without all of its extended length.
Result<std::uint64_t, WsFrameError> decoded_payload_len(std::span<const std::uint8_t> header);

// The first frame of `bytes`, checked and unmasked; bytes past it are
// ignored.
Result<WsFrame, WsFrameError> decode_client_ws_frame(std::span<const std::uint8_t> bytes);

// One final, unmasked frame.
std::string encode_ws_frame(WsOpcode opcode, std::string_view payload);
// The header alone, for a payload written after it.
std::string ws_frame_header(WsOpcode opcode, std::uint64_t size);

}  // namespace kavo::web_server
