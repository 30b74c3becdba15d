// Terminal output into one connection's queue, numbered per attachment:
//
//   auto sink = std::make_shared<WsPtySink>(queue, told_ends, session, next_seq);
//   const auto generation = bridge->register_(session, sink);
//   pumps.start(session, generation, std::move(attachment.output), bridge);
//
// It never waits for the client: the first chunk the queue has no room for
// costs this attachment its stream, and the client learns it from an error
// frame naming the terminal, after the output it was sent.
#pragma once

#include <fmt/core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "backend/stream/output_bridge.hpp"
#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"
#include "web-server/ws/frame_queue.hpp"
#include "web-server/ws/replies.hpp"
#include "web-server/ws_frames.hpp"

namespace kavo::web_server::ws_detail {

// The terminals whose end one connection has told its client of: a pump
// that sees the child exit tells it once, and not after a close.
class ToldEnds {
 public:
  // True the first time only.
  bool first(domain::SessionId session) {
    std::lock_guard lock(mu_);
    return told_.insert(session).second;
  }

 private:
  std::mutex mu_;
  std::set<domain::SessionId> told_;
};

class WsPtySink final : public backend::stream::OutputSink<domain::ByteChunk> {
 public:
  WsPtySink(std::shared_ptr<FrameQueue> queue, std::shared_ptr<ToldEnds> told,
            domain::SessionId session, std::uint64_t next_seq)
      : queue_(std::move(queue)),
        told_(std::move(told)),
        session_(session),
        session_text_(fmt::format("{}", session)),
        next_(next_seq) {}

  backend::stream::SendOutcome send(domain::ByteChunk chunk) override {
    const std::uint64_t seq = next_.fetch_add(1);
    switch (queue_->try_push(terminal_output_json(session_text_, seq, chunk))) {
      case FrameQueue::Push::Queued: return backend::stream::SendOutcome::make_delivered();
      case FrameQueue::Push::Full:
        fell_behind();
        return backend::stream::SendOutcome::full();
      case FrameQueue::Push::Closed: break;
    }
    return backend::stream::SendOutcome::closed();
  }

  // The child exited: the status frame a close would send, after the last
  // output.
  void ended(std::optional<std::int32_t> exit_code, std::stop_token) override {
    if (!told_->first(session_)) return;
    (void)queue_->push_over(ServerFrame::status(session_, "exited", exit_code).to_json());
  }

  void fell_behind() override {
    if (lost_.exchange(true)) return;
    (void)queue_->push_over(
        ServerFrame::error(std::nullopt, session_text_, kClosed.code, kClosed.message).to_json());
  }

 private:
  std::shared_ptr<FrameQueue> queue_;
  std::shared_ptr<ToldEnds> told_;
  domain::SessionId session_;
  std::string session_text_;
  std::atomic<std::uint64_t> next_;
  std::atomic<bool> lost_ = false;
};

}  // namespace kavo::web_server::ws_detail
