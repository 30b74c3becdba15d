// For tests: records what `diag` and `print_stderr` write while a Capture
// lives, so that lines can be compared whole (the time prefix removed).
// One Capture at a time per process.
//
//   diag::Capture capture;
//   run_the_component();
//   EXPECT_EQ(capture.diag_lines(), (std::vector<std::string>{"[mailbox] ..."}));
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kavo::diag {

enum class Sink { kDiag, kStderr };

class Capture {
 public:
  enum class Echo { kOn, kOff };

  // With Echo::kOff nothing reaches the real standard error while the
  // capture lives (the log file, if armed, still gets diag lines).
  explicit Capture(Echo echo = Echo::kOn);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // The messages of `diag`, without the time prefix, in the order written.
  std::vector<std::string> diag_lines() const;
  // The messages of `print_stderr`, in the order written.
  std::vector<std::string> stderr_lines() const;
  std::vector<std::string> lines(Sink sink) const;

  // Waits until `line` has been written to `sink` (now or before); false
  // when it has not appeared within `timeout`.
  bool wait_for(Sink sink, std::string_view line, std::chrono::milliseconds timeout) const;

  void clear();

  // Called by the log; not for tests.
  void record(Sink sink, std::string_view message);
  bool echo() const { return echo_ == Echo::kOn; }

 private:
  Echo echo_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> diag_;
  std::vector<std::string> stderr_;
};

namespace detail {
// Hands the line to the active capture, if any; true when the real
// standard error should be written.
bool to_capture(Sink sink, std::string_view message);
}  // namespace detail

}  // namespace kavo::diag
