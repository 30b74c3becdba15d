#include "desktop/stream/view_channel.hpp"

#include <fmt/core.h>

#include "json/json.hpp"

namespace kavo::desktop {

using backend::stream::SendOutcome;

std::string terminal_chunk_json(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 4 + 2);
  out.push_back('[');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.push_back(',');
    fmt::format_to(std::back_inserter(out), "{}", static_cast<unsigned char>(bytes[i]));
  }
  out.push_back(']');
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
