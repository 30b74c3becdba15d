#include "web-server/ws/queue_budget.hpp"

#include <malloc.h>

#include <algorithm>

namespace kavo::web_server {

void WsQueueBudget::enrol(const std::shared_ptr<Holder>& holder) {
  std::lock_guard lock(mutex_);
  std::erase_if(holders_, [](const std::weak_ptr<Holder>& h) { return h.expired(); });
  holders_.push_back(holder);
}

bool WsQueueBudget::reserve(const Holder& who, std::size_t n) {
  // Each round lets one other queue go; a few rounds cover the frames in
  // flight between a reservation and its queueing.
  for (int round = 0; round < 4; ++round) {
    std::size_t now = bytes_.load();
    while (now + n <= limit_) {
      if (bytes_.compare_exchange_weak(now, now + n)) {
        std::size_t peak = peak_.load();
        while (now + n > peak && !peak_.compare_exchange_weak(peak, now + n)) {
        }
        return true;
      }
    }
    std::shared_ptr<Holder> most;
    {
      std::lock_guard lock(mutex_);
      for (const auto& weak : holders_) {
        auto h = weak.lock();
        if (h && (!most || h->bytes > most->bytes)) most = std::move(h);
      }
    }
    if (!most || most.get() == &who || most->bytes <= who.bytes || !most->overflow) return false;
    most->overflow();
  }
  return false;
}

void WsQueueBudget::force(std::size_t n) {
  const std::size_t now = bytes_ += n;
  std::size_t peak = peak_.load();
  while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
  }
}

void WsQueueBudget::release(std::size_t n, bool whole) {
  if (n == 0) return;
  bytes_ -= n;
  if (!whole || !trim_) return;
  // glibc keeps what large queues freed in its arenas: hand it back once
  // a mebibyte or more was dropped, one trim at a time.
  constexpr std::size_t kTrimAfter = std::size_t{1} << 20;
  untrimmed_ += n;
  while (untrimmed_.load() >= kTrimAfter && !trimming_.exchange(true)) {
    untrimmed_ = 0;
    ::malloc_trim(0);
    trimming_ = false;
  }
}

WsQueueBudget::Figures WsQueueBudget::figures() const { return {bytes_.load(), peak_.load()}; }

}  // namespace kavo::web_server
