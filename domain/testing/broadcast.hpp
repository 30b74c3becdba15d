// An in-memory broadcast with a bounded buffer, the behaviour that the
// event bus promises: each subscription sees what is published after it,
// a reader that falls more than `capacity` behind skips silently to the
// oldest item still held, and readers see the end once the broadcast is
// closed and they have read what it held.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/invariant.hpp"
#include "domain/ports/stream.hpp"

namespace kavo::domain::testing {

template <class T>
class Broadcast {
 public:
  explicit Broadcast(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {
    KAVO_INVARIANT(capacity > 0, "a broadcast holds at least one item");
  }
  ~Broadcast() { close(); }
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;

  // Dropped when nobody is subscribed or the broadcast is closed.
  void publish(T item) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed || state_->subscribers == 0) return;
      state_->items.push_back(std::move(item));
      if (state_->items.size() > state_->capacity) {
        state_->items.pop_front();
        ++state_->first;
      }
    }
    state_->arrived.notify_all();
  }

  std::unique_ptr<Stream<T>> subscribe() {
    std::lock_guard lock(state_->mutex);
    ++state_->subscribers;
    return std::make_unique<Subscription>(state_, state_->first + state_->items.size());
  }

  void close() {
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    state_->arrived.notify_all();
  }

 private:
  struct State {
    explicit State(std::size_t c) : capacity(c) {}
    std::mutex mutex;
    std::condition_variable arrived;
    const std::size_t capacity;
    std::deque<T> items;
    // The sequence number of items.front().
    std::uint64_t first = 0;
    std::size_t subscribers = 0;
    bool closed = false;
  };

  class Subscription : public Stream<T> {
   public:
    Subscription(std::shared_ptr<State> state, std::uint64_t next)
        : state_(std::move(state)), next_(next) {}
    ~Subscription() override {
      std::lock_guard lock(state_->mutex);
      --state_->subscribers;
    }

    std::optional<T> next() override {
      std::unique_lock lock(state_->mutex);
      const auto end = [&] { return state_->first + state_->items.size(); };
      state_->arrived.wait(lock, [&] { return next_ < end() || state_->closed; });
      if (next_ >= end()) return std::nullopt;
      if (next_ < state_->first) next_ = state_->first;
      return state_->items[next_++ - state_->first];
    }

   private:
    std::shared_ptr<State> state_;
    std::uint64_t next_;
  };

  std::shared_ptr<State> state_;
};

}  // namespace kavo::domain::testing
