#include "desktop/stream/view_channel.hpp"

#include <fmt/core.h>

#include <array>
#include <cstring>

#include "json/json.hpp"

namespace kavo::desktop {

using backend::stream::SendOutcome;

namespace {

// Each byte's decimal text and a comma, built once: a chunk is then copied
// out byte by byte, with no formatting on the way.
struct DecimalTable {
  std::array<std::array<char, 4>, 256> text{};
  std::array<std::uint8_t, 256> size{};
  DecimalTable() {
    for (unsigned b = 0; b < 256; ++b) {
      auto end = fmt::format_to(text[b].data(), "{},", b);
      size[b] = static_cast<std::uint8_t>(end - text[b].data());
    }
  }
};

}  // namespace

std::string terminal_chunk_json(const std::string& bytes) {
  static const DecimalTable table;
  std::string out(bytes.size() * 4 + 2, '\0');
  char* at = out.data();
  *at++ = '[';
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    std::memcpy(at, table.text[b].data(), 4);
    at += table.size[b];
  }
  if (!bytes.empty()) --at;  // the last comma
  *at++ = ']';
  out.resize(static_cast<std::size_t>(at - out.data()));
  return out;
}

namespace {
SendOutcome outcome(bool sent) {
  return sent ? SendOutcome::make_delivered() : SendOutcome::failed("the page is gone");
}
}  // namespace

template <>
SendOutcome ViewChannelSink<std::string>::send(std::string chunk) {
  return outcome(channel_->send(terminal_chunk_json(chunk)));
}

template <>
SendOutcome ViewChannelSink<backend::dto::ReplyChunk>::send(backend::dto::ReplyChunk chunk) {
  return outcome(channel_->send(json::write_compact(chunk)));
}

}  // namespace kavo::desktop
