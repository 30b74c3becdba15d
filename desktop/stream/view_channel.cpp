#include "desktop/stream/view_channel.hpp"

#include "json/json.hpp"

namespace kavo::desktop {

using backend::stream::SendOutcome;

namespace {
SendOutcome outcome(bool sent) {
  return sent ? SendOutcome::make_delivered() : SendOutcome::failed("the page is gone");
}
}  // namespace

template <>
SendOutcome ViewChannelSink<std::string>::send(std::string chunk) {
  return outcome(channel_->send_bytes(chunk));
}

template <>
SendOutcome ViewChannelSink<backend::dto::ReplyChunk>::send(backend::dto::ReplyChunk chunk) {
  return outcome(channel_->send(json::write_compact(chunk)));
}

}  // namespace kavo::desktop
