// The line transport of an MCP connection: one message per line, each
// terminated by a line feed. Reading keeps what arrived behind a line in
// its buffer for the next call, so no byte is lost between calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error_enum.hpp"
#include "base/result.hpp"

namespace kavo::infrastructure {

// Longest line taken, its line feed included; longer ones are dropped.
inline constexpr std::size_t kMaxLine = 16 * 1024 * 1024;

struct TransportError {
  struct Closed {
    static constexpr std::string_view kText = "connection closed";
  };
  struct Io {
    static constexpr std::string_view kText = "{}";
    std::string text;
  };
  // The line was read to its end and dropped; the stream goes on.
  struct LineTooLong {
    static constexpr std::string_view kText = "line longer than {} bytes";
    std::size_t limit = 0;
  };
  KAVO_ERROR_ENUM(TransportError, Closed, Io, LineTooLong);
};

template <class T>
using TransportResult = Result<T, TransportError>;

// A buffered line reader over a file descriptor it does not own.
class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  explicit LineReader(int fd) : fd_(fd) {}
  int fd() const { return fd_; }

  // Reads that find nothing to read by `deadline` fail (Io, the text of
  // ETIMEDOUT); none: they wait as long as it takes.
  void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
    deadline_ = deadline;
  }

  // The next line with its line feed (none on a last line cut by the end
  // of the stream). Closed when the stream ended before any byte; Io
  // ("stream did not contain valid UTF-8") for a line that is not UTF-8.
  TransportResult<std::string> read_line(std::size_t limit = kMaxLine);

 private:
  int fill();

  int fd_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  char buffer_[kBufferSize];
  std::size_t begin_ = 0, end_ = 0;
  bool eof_ = false;
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual TransportResult<std::string> recv() = 0;
  // Writes the message and a line feed as one whole line.
  virtual TransportResult<void> send(std::string_view message) = 0;
  // Ends both directions at once, so that a read in progress returns.
  virtual void abort() {}
  // The connection's descriptor when both directions share one (a
  // socket), so that a close by the peer can be seen; else -1.
  virtual int connection_fd() const { return -1; }
};

// The reading and writing halves are independent: one thread may read
// while another writes; writers serialise among themselves.
class StdioTransport final : public Transport {
 public:
  StdioTransport(LineReader reader, int write_fd)
      : reader_(std::move(reader)), write_fd_(write_fd) {}

  TransportResult<std::string> recv() override { return reader_.read_line(); }
  TransportResult<void> send(std::string_view message) override;
  void abort() override;
  int connection_fd() const override { return reader_.fd() == write_fd_ ? write_fd_ : -1; }

 private:
  LineReader reader_;
  int write_fd_;
};

// Writes all of `bytes` to a descriptor (a socket without SIGPIPE).
TransportResult<void> write_all(int fd, std::string_view bytes);

}  // namespace kavo::infrastructure
