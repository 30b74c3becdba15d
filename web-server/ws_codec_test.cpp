#include "web-server/ws_codec.hpp"

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "web-server/http.hpp"

namespace kavo::web_server {
namespace ws_codec_test {
namespace {

std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// A masked client frame: header (with the length in its shortest form
// unless `form` forces 126 or 127), key 1 2 3 4, masked payload.
std::vector<std::uint8_t> client_frame(int first, const std::string& payload, int form = 0) {
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(first)};
  const std::size_t n = payload.size();
  if (form == 0 && n <= 125) {
    out.push_back(static_cast<std::uint8_t>(0x80 | n));
  } else if (form != 127 && n <= 0xFFFF) {
    out.push_back(0x80 | 126);
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n & 0xFF));
  } else {
    out.push_back(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  }
  const std::uint8_t key[4] = {1, 2, 3, 4};
  out.insert(out.end(), key, key + 4);
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(static_cast<std::uint8_t>(payload[i]) ^ key[i % 4]);
  return out;
}

TEST(WsAccept, RfcSample) {
  EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WsHeaders, TokenAmongCommaSeparatedElements) {
  struct Case {
    const char* value;  // null: no header
    bool holds;
  };
  const Case cases[] = {
      {"Upgrade", true},
      {"keep-alive, Upgrade", true},
      {"keep-alive,\tUPGRADE  ", true},
      {"upgrade2", false},
      {"upgrade-insecure", false},
      {"keep-alive", false},
      {"", false},
      {"Upgrade, caf\xC3\xA9", false},  // a byte past visible ASCII spoils the whole value
      {nullptr, false},
  };
  for (const Case& c : cases) {
    HeaderMap h;
    if (c.value != nullptr) h.set("Connection", c.value);
    EXPECT_EQ(header_contains_token(h, "connection", "upgrade"), c.holds)
        << (c.value ? c.value : "<none>");
  }
}

TEST(WsCodec, DecodesFramesOrNamesTheBrokenRule) {
  const std::string big(65'536, 'x');
  const std::string too_big(65'537, 'x');
  struct Case {
    std::string name;
    std::vector<std::uint8_t> in;
    std::optional<WsFrame> frame;
    std::string error{};
  };
  std::vector<std::uint8_t> rfc_hello =
      bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58});
  auto truncated = client_frame(0x81, "hello");
  truncated.pop_back();
  auto unmasked = bytes({0x81, 0x02, 'h', 'i'});
  const std::vector<Case> cases = {
      {"rfc hello", rfc_hello, WsFrame{WsOpcode::Text, bytes({'H', 'e', 'l', 'l', 'o'})}},
      {"empty ping", client_frame(0x89, ""), WsFrame{WsOpcode::Ping, {}}},
      {"binary", client_frame(0x82, "ab"), WsFrame{WsOpcode::Binary, bytes({'a', 'b'})}},
      {"close", client_frame(0x88, ""), WsFrame{WsOpcode::Close, {}}},
      {"pong", client_frame(0x8A, "p"), WsFrame{WsOpcode::Pong, bytes({'p'})}},
      {"reserved bits ignored", client_frame(0xF1, "r"), WsFrame{WsOpcode::Text, bytes({'r'})}},
      {"126-byte ping", client_frame(0x89, std::string(126, 'p')),
       WsFrame{WsOpcode::Ping, std::vector<std::uint8_t>(126, 'p')}},
      {"long form for five bytes", client_frame(0x81, "hello", 126),
       WsFrame{WsOpcode::Text, bytes({'h', 'e', 'l', 'l', 'o'})}},
      {"65536 with 127", client_frame(0x81, big, 127),
       WsFrame{WsOpcode::Text, std::vector<std::uint8_t>(big.begin(), big.end())}},
      {"65537 with 127", client_frame(0x81, too_big, 127), std::nullopt,
       "websocket frame payload too large"},
      {"65537 not final", client_frame(0x01, too_big, 127), std::nullopt,
       "websocket protocol error: fragmented frames are not supported"},
      {"fragment", client_frame(0x01, "a"), std::nullopt,
       "websocket protocol error: fragmented frames are not supported"},
      {"continuation", client_frame(0x80, "a"), std::nullopt,
       "websocket protocol error: unsupported opcode 0"},
      {"opcode 3", client_frame(0x83, "a"), std::nullopt,
       "websocket protocol error: unsupported opcode 3"},
      {"opcode 11", client_frame(0x8B, "a"), std::nullopt,
       "websocket protocol error: unsupported opcode 11"},
      {"unmasked", unmasked, std::nullopt, "websocket protocol error: client frames must be masked"},
      {"one byte", bytes({0x81}), std::nullopt, "incomplete websocket frame"},
      {"two bytes of a 126 header", bytes({0x81, 0xFE}), std::nullopt,
       "incomplete websocket frame"},
      {"payload short by one", truncated, std::nullopt, "incomplete websocket frame"},
  };
  for (const Case& c : cases) {
    auto got = decode_client_ws_frame(c.in);
    if (c.frame) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, *c.frame) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
}

TEST(WsCodec, DeclaredLengthNeedsItsExtendedBytes) {
  EXPECT_EQ(decoded_payload_len(bytes({0x81, 0x85})), 5u);
  EXPECT_EQ(decoded_payload_len(bytes({0x81, 0xFE, 0x01, 0x00})), 256u);
  EXPECT_EQ(decoded_payload_len(bytes({0x81, 0xFF, 0, 0, 0, 0, 0x01, 0, 0, 0})), 1u << 24);
  EXPECT_FALSE(decoded_payload_len(bytes({0x81, 0xFF, 0, 0})));
  EXPECT_EQ(ws_header_rest(0x85), 4u);
  EXPECT_EQ(ws_header_rest(0xFE), 6u);
  EXPECT_EQ(ws_header_rest(0x7F), 8u);
}

TEST(WsCodec, EncodesUnmaskedFinalFrames) {
  struct Case {
    WsOpcode opcode;
    std::size_t size;
    std::vector<std::uint8_t> header;
  };
  const Case cases[] = {
      {WsOpcode::Text, 0, bytes({0x81, 0x00})},
      {WsOpcode::Text, 125, bytes({0x81, 0x7D})},
      {WsOpcode::Text, 126, bytes({0x81, 0x7E, 0x00, 0x7E})},
      {WsOpcode::Binary, 65'535, bytes({0x82, 0x7E, 0xFF, 0xFF})},
      {WsOpcode::Text, 65'536, bytes({0x81, 0x7F, 0, 0, 0, 0, 0, 0x01, 0, 0})},
      {WsOpcode::Close, 1, bytes({0x88, 0x01})},
      {WsOpcode::Ping, 1, bytes({0x89, 0x01})},
      {WsOpcode::Pong, 1, bytes({0x8A, 0x01})},
  };
  for (const Case& c : cases) {
    const std::string payload(c.size, 'z');
    const std::string frame = encode_ws_frame(c.opcode, payload);
    ASSERT_EQ(frame.size(), c.header.size() + c.size) << c.size;
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), frame.begin() + c.header.size()), c.header)
        << c.size;
    EXPECT_EQ(frame.substr(c.header.size()), payload) << c.size;
  }
}

TEST(WsCodec, Base64IsStandardAndPadded) {
  const std::string text = "\xFB\xFF\xBF";
  EXPECT_EQ(base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), 3)), "+/+/");
  EXPECT_EQ(base64_encode(bytes({'h', 'i'})), "aGk=");
  EXPECT_EQ(base64_encode(bytes({})), "");
}

}  // namespace
}  // namespace ws_codec_test
}  // namespace kavo::web_server
