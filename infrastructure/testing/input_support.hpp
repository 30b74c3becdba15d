// What the agent input tests share: ids with known text, a terminal port
// that records what is written to it, and the events a real bus received.
#pragma once

#include <fmt/core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "domain/events.hpp"
#include "domain/ports/pty_port.hpp"
#include "infrastructure/eventbus/broadcast_event_bus.hpp"
#include "infrastructure/input/millis_clock.hpp"

namespace kavo::infrastructure::input_testing {

template <class I>
I nth(std::uint64_t n) {
  return I::from_uuid(*Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012x}", n)));
}

class PinnedClock final : public MillisClock {
 public:
  explicit PinnedClock(std::uint64_t now) : now_(now) {}
  std::uint64_t now_ms() override { return now_; }
  void set(std::uint64_t now) { now_ = now; }

 private:
  std::atomic<std::uint64_t> now_;
};

// Records every write; a write may be made to fail, or to wait until the
// test lets it go.
class RecordingPty final : public domain::PtyPort {
 public:
  struct Write {
    domain::SessionId handle;
    std::string bytes;
  };

  Result<domain::SessionId, domain::PtyError> spawn(const domain::SpawnSpec&, std::uint16_t,
                                                    std::uint16_t) override {
    return std::unexpected(domain::PtyError::HandleNotFound{});
  }
  Result<void, domain::PtyError> write(domain::SessionId id,
                                       std::span<const std::uint8_t> bytes) override {
    std::unique_lock lock(mutex_);
    const bool fail = fail_from_ > 0 && writes_.size() + 1 >= fail_from_;
    writes_.push_back({id, std::string(bytes.begin(), bytes.end())});
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hold_; });
    if (fail) return std::unexpected(domain::PtyError::Io{"terminal gone"});
    return {};
  }
  Result<void, domain::PtyError> resize(domain::SessionId, std::uint16_t, std::uint16_t) override {
    return {};
  }
  Result<std::unique_ptr<domain::Stream<domain::ByteChunk>>, domain::PtyError> subscribe_output(
      domain::SessionId) override {
    return std::unexpected(domain::PtyError::HandleNotFound{});
  }
  Result<domain::ByteChunk, domain::PtyError> scrollback(domain::SessionId) override {
    return domain::ByteChunk{};
  }
  Result<domain::ExitStatus, domain::PtyError> wait(domain::SessionId) override {
    return std::unexpected(domain::PtyError::HandleNotFound{});
  }
  // Every terminal runs until the test ends it.
  Result<std::optional<domain::ExitStatus>, domain::PtyError> try_wait(
      domain::SessionId id) override {
    std::lock_guard lock(mutex_);
    if (ended_.contains(id)) return std::optional<domain::ExitStatus>(domain::ExitStatus{});
    return std::optional<domain::ExitStatus>();
  }
  Result<domain::ExitStatus, domain::PtyError> kill(domain::SessionId) override {
    return std::unexpected(domain::PtyError::HandleNotFound{});
  }

  // The terminal's program has exited.
  void end(domain::SessionId id) {
    std::lock_guard lock(mutex_);
    ended_.insert(id);
  }
  // The n-th write (from 1) and every later one fail.
  void fail_from(std::size_t n) {
    std::lock_guard lock(mutex_);
    fail_from_ = n;
  }
  // Writes wait in the port until released.
  void hold(bool on) {
    std::lock_guard lock(mutex_);
    hold_ = on;
    changed_.notify_all();
  }
  std::vector<Write> writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  // Waits (bounded) until `n` writes were made.
  bool wait_for_writes(std::size_t n, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return writes_.size() >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Write> writes_;
  std::size_t fail_from_ = 0;
  bool hold_ = false;
  std::set<domain::SessionId> ended_;
};

// The events published on a bus since the receiver was made.
inline std::vector<domain::DomainEvent> drain(RawEventReceiver& receiver) {
  std::vector<domain::DomainEvent> out;
  for (;;) {
    auto next = receiver.try_next();
    if (auto* event = std::get_if<domain::DomainEvent>(&next))
      out.push_back(std::move(*event));
    else if (!std::holds_alternative<RawEventReceiver::Lagged>(next))
      return out;
  }
}

}  // namespace kavo::infrastructure::input_testing
