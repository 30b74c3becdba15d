// One page-side channel of a web view: the page made it and passed its id
// as a command argument; the native side sends it JSON messages or terminal
// bytes, which the page receives in order. A channel dies with its page (a
// reload, a closed window); from then on every send fails.
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "backend/dto/chat.hpp"
#include "backend/stream/output_bridge.hpp"
#include "desktop/stream/terminal_chunks.hpp"

namespace kavo::desktop {

class ViewChannel {
 public:
  virtual ~ViewChannel() = default;
  // False when the page that made the channel is gone.
  virtual bool send(std::string json) = 0;
  // Terminal output. A channel that carries only JSON sends the bytes'
  // decimal array.
  virtual bool send_bytes(const std::string& bytes) { return send(terminal_chunk_json(bytes)); }
  // Returns once the page is not far behind on this channel (or is gone,
  // or `stop` is asked); at once for a channel that keeps no account.
  virtual void pace(std::stop_token) {}
};

// An output sink over one view channel; `T` is a byte string (terminal
// output) or a `ReplyChunk`.
template <class T>
class ViewChannelSink final : public backend::stream::OutputSink<T> {
 public:
  explicit ViewChannelSink(std::shared_ptr<ViewChannel> channel) : channel_(std::move(channel)) {}

  backend::stream::SendOutcome send(T chunk) override;
  void pace(std::stop_token stop) override { channel_->pace(std::move(stop)); }

 private:
  std::shared_ptr<ViewChannel> channel_;
};

template <>
backend::stream::SendOutcome ViewChannelSink<std::string>::send(std::string chunk);
template <>
backend::stream::SendOutcome ViewChannelSink<backend::dto::ReplyChunk>::send(
    backend::dto::ReplyChunk chunk);

}  // namespace kavo::desktop
