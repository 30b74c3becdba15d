// Output bridges: thread-safe registries between the threads that produce
// a session's output (terminal pumps, chat turns) and the one client sink
// registered for that session at the moment.
//
//   OutputBridge<SessionId, Bytes> terminals;
//   const auto gen = terminals.register_(session, sink);
//   while (read(chunk))
//     if (!terminals.try_send_output(session, std::move(chunk)).delivered()) break;
//   terminals.unregister_if(session, gen);
//
// A replay bridge also keeps each key's last items (bounded by count and
// bytes) for a client that attaches late; `attach` hands such a client the
// kept items and registers it under one hold of the lock, so no item falls
// between the two.
//
// A sink's `send` always runs with the lock released: a slow sink holds up
// neither other keys nor registration, and may call back into the bridge.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kavo::backend::stream {

// The answer of one send; only `Delivered` is success.
struct SendOutcome {
  enum class Kind : std::uint8_t { Closed, Full, Delivered, Failed };
  Kind kind = Kind::Closed;
  // Set for `Failed` only.
  std::string message;

  static SendOutcome closed() { return {Kind::Closed, {}}; }
  static SendOutcome full() { return {Kind::Full, {}}; }
  static SendOutcome make_delivered() { return {Kind::Delivered, {}}; }
  static SendOutcome failed(std::string message) { return {Kind::Failed, std::move(message)}; }

  bool delivered() const { return kind == Kind::Delivered; }
  friend bool operator==(const SendOutcome&, const SendOutcome&) = default;
};

// What a client side implements: a web-view channel, a WebSocket.
template <class T>
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual SendOutcome send(T item) = 0;
  // Returns once the client is not far behind (or `stop` is asked), so a
  // producer that calls it after each send goes at the client's pace. A
  // sink that keeps no account returns at once.
  virtual void pace(std::stop_token) {}
  // The producer's source ended because its process exited, with its exit
  // code when one is known (a terminal whose child ended); after the last
  // `send`. May wait for room until `stop` is asked.
  virtual void ended(std::optional<std::int32_t> exit_code, std::stop_token stop) {
    (void)exit_code;
    (void)stop;
  }
  // The producer's source dropped this client's feed because it fell too
  // far behind; nothing more comes. Never waits.
  virtual void fell_behind() {}
};

template <class K, class T>
class OutputBridge {
 public:
  using Sink = std::shared_ptr<OutputSink<T>>;

  // Replaces any earlier sink of the key; 0 for a new key, else the
  // replaced registration's generation + 1 (wrapping).
  std::uint64_t register_(const K& key, Sink sink) {
    Sink released;
    std::lock_guard lock(mu_);
    auto [it, added] = map_.try_emplace(key, Entry{0, nullptr});
    if (!added) ++it->second.generation;
    released = std::exchange(it->second.sink, std::move(sink));
    return it->second.generation;
  }

  void unregister(const K& key) {
    Sink released;
    std::lock_guard lock(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) return;
    released = std::move(it->second.sink);
    map_.erase(it);
  }

  // Removes the key's registration only if it is still the one made with
  // `generation`: a producer winding down never removes a newer client.
  // The key keeps its generation, so the next registration is a newer one
  // than any a producer still running was started for.
  void unregister_if(const K& key, std::uint64_t generation) {
    Sink released;
    std::lock_guard lock(mu_);
    auto it = map_.find(key);
    if (it == map_.end() || it->second.generation != generation) return;
    released = std::move(it->second.sink);
  }

  // The sink's answer, or `Closed` when none is registered. A failed send
  // leaves the registration in place: removing it is the caller's call.
  SendOutcome try_send_output(const K& key, T item) {
    Sink sink;
    {
      std::lock_guard lock(mu_);
      auto it = map_.find(key);
      if (it == map_.end() || !it->second.sink) return SendOutcome::closed();
      sink = it->second.sink;
    }
    return sink->send(std::move(item));
  }

  // As try_send_output, but only to the registration made with
  // `generation`; `Closed` once a newer one replaced it, so a winding-down
  // producer never writes into a newer client's stream.
  SendOutcome try_send_output_if(const K& key, std::uint64_t generation, T item) {
    Sink sink;
    {
      std::lock_guard lock(mu_);
      auto it = map_.find(key);
      if (it == map_.end() || it->second.generation != generation || !it->second.sink)
        return SendOutcome::closed();
      sink = it->second.sink;
    }
    return sink->send(std::move(item));
  }

  // The pace of the registration made with `generation` (see
  // `OutputSink::pace`), with the lock released; at once once it is gone.
  void pace_if(const K& key, std::uint64_t generation, std::stop_token stop) {
    Sink sink;
    {
      std::lock_guard lock(mu_);
      auto it = map_.find(key);
      if (it == map_.end() || it->second.generation != generation || !it->second.sink) return;
      sink = it->second.sink;
    }
    sink->pace(std::move(stop));
  }

  // Tells the registration made with `generation` that its source ended
  // (see `OutputSink::ended`), with the lock released; nothing once it is
  // gone.
  void end_if(const K& key, std::uint64_t generation, std::optional<std::int32_t> exit_code,
              std::stop_token stop) {
    Sink sink;
    {
      std::lock_guard lock(mu_);
      auto it = map_.find(key);
      if (it == map_.end() || it->second.generation != generation || !it->second.sink) return;
      sink = it->second.sink;
    }
    sink->ended(exit_code, std::move(stop));
  }

  // Tells the registration made with `generation` that it fell behind (see
  // `OutputSink::fell_behind`), with the lock released.
  void fell_behind_if(const K& key, std::uint64_t generation) {
    Sink sink;
    {
      std::lock_guard lock(mu_);
      auto it = map_.find(key);
      if (it == map_.end() || it->second.generation != generation || !it->second.sink) return;
      sink = it->second.sink;
    }
    sink->fell_behind();
  }

 private:
  struct Entry {
    std::uint64_t generation;
    Sink sink;
  };
  std::mutex mu_;
  std::unordered_map<K, Entry> map_;
};

template <class K, class T>
class ReplayOutputBridge {
 public:
  using Sink = std::shared_ptr<OutputSink<T>>;
  using SizeFn = std::function<std::size_t(const T&)>;

  ReplayOutputBridge(std::size_t max_items, std::size_t max_bytes, SizeFn size)
      : max_items_(max_items), max_bytes_(max_bytes), size_(std::move(size)) {}

  // Attaches `sink`, keeping the key's buffer; sends it nothing.
  std::uint64_t register_(const K& key, Sink sink) {
    Sink released;
    std::lock_guard lock(mu_);
    return attach_locked(key, std::move(sink), released);
  }

  struct Attached {
    std::uint64_t generation;
    std::vector<T> scrollback;
  };
  // `scrollback` then `register_` under one hold of the lock: every item
  // reaches the client either in the scrollback or through the sink.
  Attached attach(const K& key, Sink sink) {
    Sink released;
    std::lock_guard lock(mu_);
    const std::uint64_t gen = attach_locked(key, std::move(sink), released);
    return {gen, copy_locked(map_.find(key)->second)};
  }

  // The key's kept items, oldest first.
  std::vector<T> scrollback(const K& key) {
    std::lock_guard lock(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) return {};
    return copy_locked(it->second);
  }

  // Keeps a copy (trimmed to the limits; the newest item stays unless the
  // count is 0), then hands the item to the attached sink; `Closed` when
  // none is attached or the key is unknown.
  SendOutcome try_send_output(const K& key, T item) {
    Sink sink;
    {
      std::lock_guard lock(mu_);
      auto it = map_.find(key);
      if (it == map_.end()) return SendOutcome::closed();
      Entry& e = it->second;
      const std::size_t size = size_(item);
      e.buffer.push_back({item, size});
      e.bytes += size;
      // The newest item stays even when it alone is over the byte limit: a
      // client attaching again must find the latest output, not nothing.
      while (!e.buffer.empty() &&
             (e.buffer.size() > max_items_ || (e.bytes > max_bytes_ && e.buffer.size() > 1))) {
        e.bytes -= e.buffer.front().size;
        e.buffer.pop_front();
      }
      if (!e.sink) return SendOutcome::closed();
      sink = e.sink;
    }
    return sink->send(std::move(item));
  }

  // Detaches the sink if it is still the one of `generation`; the buffer
  // and generation stay.
  void detach_if(const K& key, std::uint64_t generation) {
    Sink released;
    std::lock_guard lock(mu_);
    auto it = map_.find(key);
    if (it == map_.end() || it->second.generation != generation) return;
    released = std::move(it->second.sink);
  }

  // Forgets the key with its buffer; the next register starts at 0.
  void unregister(const K& key) {
    Sink released;
    std::deque<Kept> dropped;
    std::lock_guard lock(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) return;
    released = std::move(it->second.sink);
    dropped = std::move(it->second.buffer);
    map_.erase(it);
  }

 private:
  struct Kept {
    T item;
    std::size_t size;
  };
  struct Entry {
    std::deque<Kept> buffer;
    // Sum of the kept items' sizes.
    std::size_t bytes = 0;
    std::uint64_t generation = 0;
    Sink sink;
  };

  std::uint64_t attach_locked(const K& key, Sink sink, Sink& released) {
    auto [it, added] = map_.try_emplace(key);
    if (!added) ++it->second.generation;
    released = std::exchange(it->second.sink, std::move(sink));
    return it->second.generation;
  }

  static std::vector<T> copy_locked(const Entry& e) {
    std::vector<T> out;
    out.reserve(e.buffer.size());
    for (const auto& k : e.buffer) out.push_back(k.item);
    return out;
  }

  const std::size_t max_items_;
  const std::size_t max_bytes_;
  const SizeFn size_;
  std::mutex mu_;
  std::unordered_map<K, Entry> map_;
};

}  // namespace kavo::backend::stream
