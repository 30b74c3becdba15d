// An unbounded channel between threads: any number of senders, one
// receiver. `send` never blocks; `next` blocks until a value arrives, and
// ends (nullopt) once every sender is gone and nothing is left to take.
//
//   auto [tx, rx] = make_channel<ScheduledTask>();
//   std::thread worker([rx = std::move(rx)]() mutable {
//     while (auto task = rx.next()) run(*task);
//   });
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kavo::infrastructure {

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  bool closed = false;
};

}  // namespace detail

template <class T>
class Receiver;

// Copies count as further senders.
template <class T>
class Sender {
 public:
  Sender(const Sender& o) : state_(o.state_) { add(); }
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(Sender o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~Sender() { drop(); }

  // Closes the channel for every sender: later sends fail, and the
  // receiver's `next` ends once it has taken what was sent before. For an
  // owner that stops a receiver whose senders live on elsewhere.
  void close() {
    {
      std::lock_guard guard(state_->mutex);
      state_->closed = true;
    }
    state_->ready.notify_all();
  }

  // False, dropping the value, when the receiver is gone or the channel
  // was closed.
  bool send(T value) {
    {
      std::lock_guard guard(state_->mutex);
      if (!state_->receiver_alive || state_->closed) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { add(); }

  void add() {
    std::lock_guard guard(state_->mutex);
    ++state_->senders;
  }
  void drop() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard guard(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify_all();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    state_ = std::move(o.state_);
    return *this;
  }
  ~Receiver() { close(); }

  // The next value in sending order, or nullopt once the channel is empty
  // and has no sender left or was closed.
  std::optional<T> next() {
    std::unique_lock guard(state_->mutex);
    state_->ready.wait(
        guard, [&] { return !state_->queue.empty() || state_->senders == 0 || state_->closed; });
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

  // A value already waiting, without blocking.
  std::optional<T> try_next() {
    std::lock_guard guard(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

  void close() {
    if (!state_) return;
    std::lock_guard guard(state_->mutex);
    state_->receiver_alive = false;
    state_->queue.clear();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace kavo::infrastructure
