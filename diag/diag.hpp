// The process's diagnostics log: every component of every mode writes its
// diagnostic lines through `diag`. A line is "<ms since epoch> <message>";
// it goes to standard error and, once `set_log_path` has armed a log file,
// is appended to that file too (opened, appended and closed per line, so
// the file may be moved or deleted while the program runs). A line that
// would take the file past its bound (16 MiB) first renames it to
// "<path>.1", replacing the one before, and starts a new file: the log
// never holds more than twice the bound.
//
// Some components print bare lines (no time prefix, standard error only);
// they use `print_stderr`, so that tests can capture both sinks (see
// capture.hpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace kavo::diag {

// Milliseconds since the Unix epoch, truncated; 0 before the epoch.
std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point at);
std::uint64_t now_ms();

// "<ms> <message>", the message copied unchanged (line feeds included).
std::string format_line(std::uint64_t ms, std::string_view message);

// A diagnostics log with its own set-once log path; the process has one
// (`global`), tests may build their own.
class DiagLog {
 public:
  static constexpr std::uint64_t kRotateBytes = std::uint64_t{16} << 20;

  explicit DiagLog(std::uint64_t rotate_bytes = kRotateBytes) : rotate_bytes_(rotate_bytes) {}
  ~DiagLog();
  DiagLog(const DiagLog&) = delete;
  DiagLog& operator=(const DiagLog&) = delete;

  static DiagLog& global();

  // Writes one line; failures (of standard error or the file) are dropped.
  void write(std::string_view message);

  // Creates the path's parent folders (errors ignored) and keeps the path
  // if none was set before; a later path is discarded.
  void set_log_path(std::filesystem::path path);

 private:
  // Set once, then read without a lock; freed with the log.
  std::atomic<const std::string*> path_{nullptr};
  std::uint64_t rotate_bytes_;
  // Serialises the lines and the renaming.
  std::mutex write_lock_;
};

// The process-wide log.
void diag(std::string message);
void set_log_path(std::filesystem::path path);

// A bare line: the message and a line feed on standard error, nothing else.
void print_stderr(std::string_view message);

}  // namespace kavo::diag
