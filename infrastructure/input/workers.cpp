#include "infrastructure/input/workers.hpp"

#include <fmt/core.h>

#include <optional>
#include <system_error>

#include "base/invariant.hpp"

namespace kavo::infrastructure {

bool Workers::Stop::sleep_for(std::chrono::milliseconds duration) const {
  std::unique_lock lock(owner_.mutex_);
  return !owner_.wake_.wait_for(lock, duration, [&] { return owner_.stopping_; });
}

bool Workers::Stop::requested() const {
  std::lock_guard lock(owner_.mutex_);
  return owner_.stopping_;
}

Workers::~Workers() { stop_and_join(); }

Result<void, Workers::Refusal> Workers::spawn(std::function<void(const Stop&)> job) {
  std::list<Entry> finished;
  std::optional<std::string> refused;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return std::unexpected(Refusal{true, "the inbox has stopped"});
    // Threads that ended are joined here, so that the list stays short.
    for (auto it = entries_.begin(); it != entries_.end();) {
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), entries_, it);
      it = next;
    }
    auto& entry = entries_.emplace_back();
    try {
      entry.thread = std::thread([this, &entry, job = std::move(job)] {
        job(Stop(*this));
        std::lock_guard done_lock(mutex_);
        entry.done = true;
      });
    } catch (const std::system_error& e) {
      entries_.pop_back();
      refused = fmt::format("no thread for the job: {}", e.what());
    }
  }
  // `finished` threads have set `done` under the lock and only return now;
  // they are joined whether or not the new one started.
  for (auto& e : finished) e.thread.join();
  if (refused) return std::unexpected(Refusal{false, std::move(*refused)});
  return {};
}

void Workers::stop_and_join() {
  std::list<Entry> all;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    all.splice(all.end(), entries_);
  }
  wake_.notify_all();
  for (auto& e : all) {
    KAVO_INVARIANT(e.thread.get_id() != std::this_thread::get_id(),
                   "workers stopped from one of their own jobs");
    if (e.thread.joinable()) e.thread.join();
  }
}

}  // namespace kavo::infrastructure
