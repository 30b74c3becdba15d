#include "web-server/ws_codec.hpp"

#include <fmt/core.h>
#include <openssl/sha.h>

#include <cstring>

#include "base/base64.hpp"
#include "base/invariant.hpp"
#include "web-server/http.hpp"
#include "web-server/text.hpp"

namespace kavo::web_server {

namespace {

constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool visible_or_tab(std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

WsFrameError protocol(std::string text) { return {WsFrameError::Protocol{std::move(text)}}; }

}  // namespace

std::string websocket_accept(std::string_view key) {
  std::string joined(key);
  joined += kAcceptGuid;
  std::uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  return base64_encode(std::span<const std::uint8_t>(digest, SHA_DIGEST_LENGTH));
}

bool header_contains_token(const HeaderMap& headers, std::string_view name,
                           std::string_view token) {
  const std::string* value = headers.get(name);
  if (value == nullptr || !visible_or_tab(*value)) return false;
  std::string_view rest = *value;
  for (;;) {
    const auto comma = rest.find(',');
    std::string_view element = trim_blanks(rest.substr(0, comma));
    if (iequals(element, token)) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

std::string WsFrameError::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Protocol>)
          return fmt::format(fmt::runtime(E::kText), e.text);
        else
          return std::string(E::kText);
      },
      value);
}

std::size_t ws_header_rest(std::uint8_t second) {
  const std::uint8_t len = second & 0x7F;
  std::size_t rest = len == 126 ? 2 : len == 127 ? 8 : 0;
  if ((second & 0x80) != 0) rest += 4;
  return rest;
}

Result<std::uint64_t, WsFrameError> decoded_payload_len(std::span<const std::uint8_t> header) {
  KAVO_INVARIANT(header.size() >= 2, "a frame header has its two fixed bytes");
  const std::uint8_t len = header[1] & 0x7F;
  if (len < 126) return len;
  const std::size_t width = len == 126 ? 2 : 8;
  if (header.size() < 2 + width) return std::unexpected(WsFrameError{WsFrameError::Incomplete{}});
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < width; ++i) out = (out << 8) | header[2 + i];
  return out;
}

Result<WsFrame, WsFrameError> decode_client_ws_frame(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2) return std::unexpected(WsFrameError{WsFrameError::Incomplete{}});
  if ((bytes[0] & 0x80) == 0)
    return std::unexpected(protocol("fragmented frames are not supported"));
  const std::uint8_t opcode = bytes[0] & 0x0F;
  if (opcode != 1 && opcode != 2 && opcode != 8 && opcode != 9 && opcode != 10)
    return std::unexpected(protocol(fmt::format("unsupported opcode {}", opcode)));
  if ((bytes[1] & 0x80) == 0) return std::unexpected(protocol("client frames must be masked"));
  const std::uint64_t size = KAVO_TRY(decoded_payload_len(bytes));
  if (size > kMaxClientPayload)
    return std::unexpected(WsFrameError{WsFrameError::PayloadTooLarge{}});
  const std::uint8_t len = bytes[1] & 0x7F;
  const std::size_t header = len == 126 ? 4 : len == 127 ? 10 : 2;
  if (bytes.size() < header + 4 + size)
    return std::unexpected(WsFrameError{WsFrameError::Incomplete{}});
  const std::uint8_t* key = bytes.data() + header;
  WsFrame out{static_cast<WsOpcode>(opcode),
              std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(header + 4),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(header + 4 + size))};
  std::uint8_t* p = out.payload.data();
  std::size_t i = 0;
  // Four bytes at a time, then the tail.
  std::uint32_t key32;
  std::memcpy(&key32, key, 4);
  for (; i + 4 <= size; i += 4) {
    std::uint32_t word;
    std::memcpy(&word, p + i, 4);
    word ^= key32;
    std::memcpy(p + i, &word, 4);
  }
  for (; i < size; ++i) p[i] ^= key[i % 4];
  return out;
}

std::string ws_frame_header(WsOpcode opcode, std::uint64_t size) {
  std::string out;
  out += static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode));
  if (size <= 125) {
    out += static_cast<char>(size);
  } else if (size <= 0xFFFF) {
    out += static_cast<char>(126);
    out += static_cast<char>((size >> 8) & 0xFF);
    out += static_cast<char>(size & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xFF);
  }
  return out;
}

std::string encode_ws_frame(WsOpcode opcode, std::string_view payload) {
  std::string out = ws_frame_header(opcode, payload.size());
  out.append(payload);
  return out;
}

}  // namespace kavo::web_server
