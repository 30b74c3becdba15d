#include "infrastructure/orchestrator/mcp/transport.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error_enum_format.hpp"
#include "base/lossy_utf8.hpp"
#include "infrastructure/fs/os_error.hpp"

namespace kavo::infrastructure {

KAVO_ERROR_MESSAGE(TransportError)

int LineReader::fill() {
  begin_ = end_ = 0;
  for (;;) {
    if (deadline_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline_ - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      const int ready = left.count() <= 0 ? 0 : ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return errno;
      if (ready == 0) return ETIMEDOUT;
    }
    const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
    if (n >= 0) {
      end_ = static_cast<std::size_t>(n);
      if (n == 0) eof_ = true;
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

TransportResult<std::string> LineReader::read_line(std::size_t limit) {
  std::string line;
  bool dropping = false, any = false;
  for (;;) {
    if (begin_ == end_) {
      if (eof_) break;
      if (const int err = fill(); err != 0)
        return std::unexpected(TransportError::Io{os_error_text(err)});
      if (eof_) break;
    }
    any = true;
    const char* start = buffer_ + begin_;
    const auto* nl = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    const std::size_t take = nl ? static_cast<std::size_t>(nl - start) + 1 : end_ - begin_;
    if (!dropping) {
      if (line.size() + take > limit) {
        dropping = true;
        line.clear();
        line.shrink_to_fit();
      } else {
        line.append(start, take);
      }
    }
    begin_ += take;
    if (nl) break;
  }
  if (!any) return std::unexpected(TransportError::Closed{});
  if (dropping) return std::unexpected(TransportError::LineTooLong{limit});
  if (!valid_utf8(line))
    return std::unexpected(TransportError::Io{"stream did not contain valid UTF-8"});
  return line;
}

TransportResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(TransportError::Io{os_error_text(errno)});
    }
    if (n == 0) return std::unexpected(TransportError::Io{"failed to write whole buffer"});
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

TransportResult<void> StdioTransport::send(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 1);
  line.append(message);
  line.push_back('\n');
  return write_all(write_fd_, line);
}

void StdioTransport::abort() {
  ::shutdown(reader_.fd(), SHUT_RDWR);
  ::shutdown(write_fd_, SHUT_RDWR);
}

}  // namespace kavo::infrastructure
