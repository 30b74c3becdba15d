// A standard header before Asio's: Asio picks its allocator from the
// library's macros, and every unit must pick the same one.
#include <cstddef>

// One connection's bounded queue of frame texts: many senders, one writer.
//
//   FrameQueue queue(strand, 8 << 20, budget);
//   queue.try_push(frame);          // any thread, never waits: Full, Closed
//   co_await queue.push_wait(f);    // the reader's replies wait for room
//   while (auto item = co_await queue.pop()) write(*item);   // the writer
//   queue.finish(close);            // drain, then the Close frame
//   queue.drop();                   // or let go of everything at once
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "web-server/ws/queue_budget.hpp"
#include "web-server/ws/signal.hpp"
#include "web-server/ws_codec.hpp"

namespace kavo::web_server::ws_detail {

// Asio's coroutine frames come from its own operator new and go back
// through its own operator delete; g++ 12 takes the pair for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

constexpr std::size_t kQueueFrames = 512;

// The connection's bounded queue of frame texts: many senders, one writer.
// It holds at most 512 frames and, past its first frame, at most its bound
// in bytes; the bytes count in the server's budget too.
class FrameQueue {
 public:
  enum class Push : std::uint8_t { Queued, Full, Closed };
  // What the writer sends next: a text frame, or a control frame.
  struct Item {
    WsOpcode opcode = WsOpcode::Text;
    std::string payload;
  };

  FrameQueue(Executor ex, std::size_t limit, std::shared_ptr<WsQueueBudget> budget)
      : limit_(limit),
        budget_(std::move(budget)),
        readable_(std::make_shared<Signal>(ex)),
        room_(std::make_shared<Signal>(ex)) {
    budget_->enrol(holder_);
  }
  ~FrameQueue() { budget_->release(bytes_, true); }

  // What the budget calls when this queue must let go.
  void on_overflow(std::function<void()> overflow) { holder_->overflow = std::move(overflow); }

  // Any thread; never waits.
  Push try_push(std::string frame) {
    const std::size_t n = frame.size();
    {
      std::lock_guard lock(mu_);
      if (closed_ || finished_) return Push::Closed;
      if (!has_room(n)) return Push::Full;
    }
    if (!budget_->reserve(*holder_, n)) return Push::Full;
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      const bool closed = closed_ || finished_;
      if (closed || !has_room(n)) {
        budget_->release(n, false);
        return closed ? Push::Closed : Push::Full;
      }
      add(std::move(frame));
      wake = std::exchange(writer_waiting_, false);
    }
    if (wake) readable_->notify();
    return Push::Queued;
  }

  // Any thread; never waits: past the bound too, for a terminal sink's last
  // frame (its end, or the loss of its stream), one per attachment.
  bool push_over(std::string frame) {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      if (closed_ || finished_) return false;
      budget_->force(frame.size());
      add(std::move(frame));
      wake = std::exchange(writer_waiting_, false);
    }
    if (wake) readable_->notify();
    return true;
  }

  // On the strand: waits for room; false once the queue is closed.
  awaitable<bool> push_wait(std::string frame) {
    const std::size_t n = frame.size();
    for (;;) {
      bool room = false;
      {
        std::lock_guard lock(mu_);
        if (closed_ || finished_) co_return false;
        room = has_room(n);
        room_waiting_ = !room;
      }
      if (room && budget_->reserve(*holder_, n)) {
        bool wake = false;
        {
          std::lock_guard lock(mu_);
          if (closed_ || finished_) {
            budget_->release(n, false);
            co_return false;
          }
          add(std::move(frame));
          wake = std::exchange(writer_waiting_, false);
        }
        if (wake) readable_->notify();
        co_return true;
      }
      if (room) {
        // All queues together are full and this one holds most: wait for
        // its own writer to make room.
        std::lock_guard lock(mu_);
        if (frames_.empty()) co_return false;
        room_waiting_ = true;
      }
      {
        auto waited = room_->wait();
        co_await std::move(waited);
      }
    }
  }

  // A ping goes before the frames waiting; one at a time.
  void ping() {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      if (closed_ || finished_) return;
      ping_ = true;
      wake = std::exchange(writer_waiting_, false);
    }
    if (wake) readable_->notify();
  }

  // On the strand, the writer's: the next frame, the Close frame once the
  // queue is finished and drained, none after it or once dropped.
  awaitable<std::optional<Item>> pop() {
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (closed_) co_return std::nullopt;
        if (std::exchange(ping_, false)) co_return Item{WsOpcode::Ping, {}};
        if (!frames_.empty()) {
          std::string out = take_front();
          if (std::exchange(room_waiting_, false)) room_->notify();
          co_return Item{WsOpcode::Text, std::move(out)};
        }
        if (finished_) {
          if (close_) co_return Item{WsOpcode::Close, *std::exchange(close_, std::nullopt)};
          co_return std::nullopt;
        }
        writer_waiting_ = true;
      }
      {
        auto waited = readable_->wait();
        co_await std::move(waited);
      }
    }
  }

  // On the strand, the writer's: the frames queued behind the one it took,
  // while their text stays under `limit` bytes (at least one when any);
  // never waits.
  std::vector<std::string> take_ready(std::size_t limit) {
    std::vector<std::string> out;
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      std::size_t size = 0;
      while (!closed_ && !frames_.empty() && (out.empty() || size + frames_.front().size() <= limit)) {
        size += frames_.front().size();
        out.push_back(take_front());
      }
      if (out.empty()) return out;
      wake = std::exchange(room_waiting_, false);
    }
    if (wake) room_->notify();
    return out;
  }

  // No sender any more: the writer drains, sends `close` when given, then
  // ends.
  void finish(std::optional<std::string> close = std::nullopt) {
    {
      std::lock_guard lock(mu_);
      if (!finished_) close_ = std::move(close);
    }
    end(false);
  }
  // Dropped whole (a revocation, a writer that ended, an overflow): every
  // send is refused and the writer ends at once.
  void drop() { end(true); }

 private:
  // Under the lock.
  bool has_room(std::size_t n) const {
    return frames_.size() < kQueueFrames && (frames_.empty() || bytes_ + n <= limit_);
  }
  void add(std::string frame) {
    bytes_ += frame.size();
    holder_->bytes = bytes_;
    frames_.push_back(std::move(frame));
  }
  std::string take_front() {
    std::string out = std::move(frames_.front());
    frames_.pop_front();
    bytes_ -= out.size();
    holder_->bytes = bytes_;
    budget_->release(out.size(), false);
    return out;
  }

  void end(bool drop) {
    std::size_t released = 0;
    {
      std::lock_guard lock(mu_);
      finished_ = true;
      if (drop) {
        closed_ = true;
        close_.reset();
        std::deque<std::string>().swap(frames_);
        released = std::exchange(bytes_, 0);
        holder_->bytes = 0;
      }
    }
    if (released > 0) budget_->release(released, true);
    readable_->notify();
    room_->notify();
  }

  const std::size_t limit_;
  std::shared_ptr<WsQueueBudget> budget_;
  std::shared_ptr<WsQueueBudget::Holder> holder_ = std::make_shared<WsQueueBudget::Holder>();
  std::mutex mu_;
  std::deque<std::string> frames_;
  std::size_t bytes_ = 0;
  bool ping_ = false;
  std::optional<std::string> close_;
  bool finished_ = false;
  bool closed_ = false;
  bool writer_waiting_ = false;
  bool room_waiting_ = false;
  std::shared_ptr<Signal> readable_;
  std::shared_ptr<Signal> room_;
};

#pragma GCC diagnostic pop

}  // namespace kavo::web_server::ws_detail
