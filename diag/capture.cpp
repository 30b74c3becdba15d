#include "diag/capture.hpp"

#include <algorithm>

#include "base/invariant.hpp"

namespace kavo::diag {
namespace {

// Guards `active`; held while a line is recorded so that a capture is
// never destroyed under a writer.
std::mutex& active_mutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}
Capture* active = nullptr;

}  // namespace

Capture::Capture(Echo echo) : echo_(echo) {
  std::lock_guard lock(active_mutex());
  KAVO_INVARIANT(active == nullptr, "a second diagnostics capture in one process");
  active = this;
}

Capture::~Capture() {
  std::lock_guard lock(active_mutex());
  active = nullptr;
}

std::vector<std::string> Capture::diag_lines() const { return lines(Sink::kDiag); }
std::vector<std::string> Capture::stderr_lines() const { return lines(Sink::kStderr); }

std::vector<std::string> Capture::lines(Sink sink) const {
  std::lock_guard lock(mutex_);
  return sink == Sink::kDiag ? diag_ : stderr_;
}

bool Capture::wait_for(Sink sink, std::string_view line, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  const auto& seen = sink == Sink::kDiag ? diag_ : stderr_;
  return changed_.wait_for(lock, timeout,
                           [&] { return std::find(seen.begin(), seen.end(), line) != seen.end(); });
}

void Capture::clear() {
  std::lock_guard lock(mutex_);
  diag_.clear();
  stderr_.clear();
}

void Capture::record(Sink sink, std::string_view message) {
  {
    std::lock_guard lock(mutex_);
    (sink == Sink::kDiag ? diag_ : stderr_).emplace_back(message);
  }
  changed_.notify_all();
}

namespace detail {

bool to_capture(Sink sink, std::string_view message) {
  std::lock_guard lock(active_mutex());
  if (active == nullptr) return true;
  active->record(sink, message);
  return active->echo();
}

}  // namespace detail
}  // namespace kavo::diag
