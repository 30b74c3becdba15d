#include "diag/diag.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "diag/capture.hpp"

namespace kavo::diag {
namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

int open_for_append(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

// One write, so that lines of different threads do not mix. A standard
// error that nobody reads any more (a pipe whose reader is gone) loses the
// line and ends nothing.
void to_stderr(std::string_view text) {
  std::string line(text);
  line += '\n';
  write_all(STDERR_FILENO, line);
}

}  // namespace

std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point at) {
  auto since = at.time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t now_ms() { return millis_since_epoch(std::chrono::system_clock::now()); }

std::string format_line(std::uint64_t ms, std::string_view message) {
  return fmt::format("{} {}", ms, message);
}

DiagLog::~DiagLog() { delete path_.load(); }

DiagLog& DiagLog::global() {
  // Never destroyed: threads may still write while the process exits.
  static DiagLog* log = new DiagLog();
  return *log;
}

void DiagLog::write(std::string_view message) {
  std::string line = format_line(now_ms(), message);
  if (detail::to_capture(Sink::kDiag, message)) to_stderr(line);
  const std::string* path = path_.load(std::memory_order_acquire);
  if (path == nullptr) return;
  std::string text = fmt::format("{}\n", line);
  std::lock_guard lock(write_lock_);
  int fd = open_for_append(*path);
  if (fd < 0) return;
  struct stat st {};
  // A first line longer than the bound still goes into a file of its own.
  if (::fstat(fd, &st) == 0 && st.st_size > 0 &&
      static_cast<std::uint64_t>(st.st_size) + text.size() > rotate_bytes_) {
    ::close(fd);
    // Should the rename fail, the line still goes to the file it has.
    (void)::rename(path->c_str(), (*path + ".1").c_str());
    fd = open_for_append(*path);
    if (fd < 0) return;
  }
  write_all(fd, text);
  ::close(fd);
}

void DiagLog::set_log_path(std::filesystem::path path) {
  if (path.has_parent_path()) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
  }
  auto* fresh = new std::string(path.string());
  const std::string* expected = nullptr;
  if (!path_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) delete fresh;
}

void diag(std::string message) { DiagLog::global().write(message); }

void set_log_path(std::filesystem::path path) { DiagLog::global().set_log_path(std::move(path)); }

void print_stderr(std::string_view message) {
  if (detail::to_capture(Sink::kStderr, message)) to_stderr(message);
}

}  // namespace kavo::diag
