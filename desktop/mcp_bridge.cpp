#include "desktop/mcp_bridge.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>
#include <thread>

#include "base/lossy_utf8.hpp"
#include "base/os_error.hpp"
#include "base/quote.hpp"
#include "base/unique_fd.hpp"
#include "base/uuid.hpp"

namespace kavo::desktop {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

int remaining_ms(SteadyClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// One direction of the relay: reads into a buffer and forwards one whole
// line at a time; while a line waits for its writer, nothing more is read,
// so at most one line per direction is held beyond the read buffer.
class LinePump {
 public:
  LinePump(int in, int out, std::string_view in_label, std::string_view out_label, bool to_socket)
      : in_(in), out_(out), in_label_(in_label), out_label_(out_label), to_socket_(to_socket) {}

  short in_events() const { return pending_ == 0 && !eof_ ? POLLIN : 0; }
  short out_events() const { return pending_ != 0 ? POLLOUT : 0; }
  // The input ended and everything read has been written.
  bool done() const { return eof_ && buf_.empty(); }

  Result<void, std::string> on_readable() {
    char chunk[kBridgeReadSize];
    const ssize_t n = ::read(in_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return {};
      return std::unexpected(fmt::format("{} read failed: {}", in_label_, os_error_text(errno)));
    }
    if (n == 0)
      eof_ = true;
    else
      buf_.append(chunk, static_cast<std::size_t>(n));
    KAVO_TRY(take_line());
    return on_writable();
  }

  Result<void, std::string> on_writable() {
    while (pending_ != 0) {
      const char* data = buf_.data() + written_;
      const std::size_t size = pending_ - written_;
      const ssize_t n = to_socket_ ? ::send(out_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT)
                                   : ::write(out_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return {};
        return std::unexpected(
            fmt::format("{} write failed: {}", out_label_, os_error_text(errno)));
      }
      if (n == 0)
        return std::unexpected(
            fmt::format("{} write failed: failed to write whole buffer", out_label_));
      written_ += static_cast<std::size_t>(n);
      if (written_ < pending_) continue;
      buf_.erase(0, pending_);
      pending_ = written_ = scanned_ = 0;
      KAVO_TRY(take_line());
    }
    return {};
  }

 private:
  // Marks the first whole line of the buffer (or, at the end of input,
  // what is left) as the one to write.
  Result<void, std::string> take_line() {
    if (pending_ != 0 || buf_.empty()) return {};
    const std::size_t lf = buf_.find('\n', scanned_);
    if (lf != std::string::npos)
      pending_ = lf + 1;
    else if (eof_)
      pending_ = buf_.size();
    else {
      scanned_ = buf_.size();
      return {};
    }
    if (!valid_utf8(std::string_view(buf_).substr(0, pending_)))
      return std::unexpected(fmt::format("{} read failed: {}", in_label_, kNotUtf8));
    return {};
  }

  int in_;
  int out_;
  std::string_view in_label_;
  std::string_view out_label_;
  bool to_socket_;
  std::string buf_;
  std::size_t pending_ = 0;
  std::size_t written_ = 0;
  std::size_t scanned_ = 0;
  bool eof_ = false;
};

// Standard output is made non-blocking while the relay runs when it is a
// pipe or socket, so a slow reader of it cannot stall the other direction;
// the flags are put back afterwards.
class NonBlockingOutput {
 public:
  explicit NonBlockingOutput(int fd) : fd_(fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return;
    flags_ = ::fcntl(fd, F_GETFL);
    if (flags_ < 0 || (flags_ & O_NONBLOCK) != 0) {
      flags_ = -1;
      return;
    }
    ::fcntl(fd, F_SETFL, flags_ | O_NONBLOCK);
  }
  ~NonBlockingOutput() {
    if (flags_ >= 0) ::fcntl(fd_, F_SETFL, flags_);
  }
  NonBlockingOutput(const NonBlockingOutput&) = delete;
  NonBlockingOutput& operator=(const NonBlockingOutput&) = delete;

 private:
  int fd_;
  int flags_ = -1;
};

std::string parent_folder(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// The socket's folder must be a real folder of this user closed to
// everyone else, or another user could have put their own listener there.
Result<void, std::string> check_endpoint_folder(const std::string& endpoint) {
  const std::string folder = parent_folder(endpoint);
  struct stat st {};
  // A folder that cannot be looked at leaves the connect to report it.
  if (::lstat(folder.c_str(), &st) != 0) return {};
  auto refuse = [&](std::string reason) {
    return std::unexpected(fmt::format("refusing endpoint {}: folder {} {}", json_quoted(endpoint),
                                       json_quoted(folder), reason));
  };
  if (S_ISLNK(st.st_mode)) return refuse("is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return {};
  if (st.st_uid != ::geteuid()) return refuse(fmt::format("belongs to uid {}", st.st_uid));
  if ((st.st_mode & 077) != 0)
    return refuse(fmt::format("is open to group or others (mode {:o})", st.st_mode & 07777));
  return {};
}

Result<UniqueFd, std::string> connect_endpoint(const std::string& endpoint) {
  const std::string quoted = json_quoted(endpoint);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (endpoint.find('\0') != std::string::npos)
    return std::unexpected(fmt::format("invalid endpoint {}: path contains a NUL byte", quoted));
  if (endpoint.size() >= sizeof addr.sun_path)
    return std::unexpected(fmt::format("invalid endpoint {}: path longer than {} bytes", quoted,
                                       sizeof addr.sun_path - 1));
  endpoint.copy(addr.sun_path, endpoint.size());
  KAVO_TRY(check_endpoint_folder(endpoint));

  const auto deadline = SteadyClock::now() + kBridgeConnectTimeout;
  auto timed_out = [&] {
    return std::unexpected(fmt::format("timed out connecting to endpoint {} after {}s", quoted,
                                       kBridgeConnectTimeout.count()));
  };
  auto cannot = [&](int err) {
    return std::unexpected(
        fmt::format("cannot connect to endpoint {}: {}", quoted, os_error_text(err)));
  };
  for (;;) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return cannot(errno);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
    const int err = errno;
    if (err == EAGAIN) {
      // The listener's backlog is full: try again until the bound.
      if (SteadyClock::now() >= deadline) return timed_out();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (err == EINTR) continue;
    if (err != EINPROGRESS) return cannot(err);
    pollfd p{fd.get(), POLLOUT, 0};
    for (;;) {
      const int r = ::poll(&p, 1, remaining_ms(deadline));
      if (r > 0) break;
      if (r == 0) return timed_out();
      if (errno != EINTR) return cannot(errno);
    }
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return cannot(errno);
    if (so_error != 0) return cannot(so_error);
    return fd;
  }
}

Result<void, std::string> check_peer(int fd, const std::string& endpoint) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return std::unexpected(fmt::format("refusing endpoint {}: peer unknown: {}",
                                       json_quoted(endpoint), os_error_text(errno)));
  if (cred.uid != ::geteuid())
    return std::unexpected(fmt::format("refusing endpoint {}: its server runs as uid {}",
                                       json_quoted(endpoint), cred.uid));
  return {};
}

Result<void, std::string> write_handshake(int fd, std::string_view line) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      return std::unexpected(fmt::format("handshake write failed: {}", os_error_text(errno)));
    }
    if (n == 0)
      return std::unexpected(std::string("handshake write failed: failed to write whole buffer"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::string BridgeArgs::handshake_line() const {
  return fmt::format("{{\"project\":{},\"requester\":{}}}\n", json_quoted(project),
                     json_quoted(requester));
}

Result<BridgeArgs, std::string> parse_bridge_args(std::span<const std::string> args) {
  BridgeArgs out;
  bool has_endpoint = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string* target = nullptr;
    if (arg == "--project")
      target = &out.project;
    else if (arg == "--endpoint")
      target = &out.endpoint;
    else if (arg == "--requester")
      target = &out.requester;
    else
      return std::unexpected(fmt::format("unknown argument: {}", arg));
    if (i + 1 == args.size()) return std::unexpected(fmt::format("{} requires a value", arg));
    *target = args[++i];
    if (target == &out.endpoint) has_endpoint = true;
  }
  if (!has_endpoint) return std::unexpected(std::string("--endpoint is required"));
  // The server knows the project by its 32 digits; any form of the id
  // Kavo reads is sent so, and a value that is no id at all is refused
  // here rather than dropped there without a word.
  if (!out.project.empty()) {
    auto id = Uuid::parse(out.project);
    if (!id)
      return std::unexpected(
          fmt::format("--project {} is not a project id: {}", out.project, id.error()));
    out.project = id->to_string();
    std::erase(out.project, '-');
  }
  return out;
}

Result<void, std::string> relay(int in, int out, int socket) {
  NonBlockingOutput nonblocking(out);
  LinePump up(in, socket, "stdin", "loopback", true);
  LinePump down(socket, out, "loopback", "stdout", false);
  std::optional<SteadyClock::time_point> drain_until;

  for (;;) {
    if (down.done()) return {};
    if (!drain_until && up.done()) {
      // Standard input ended: answers already on their way still reach
      // the agent, for a bounded time.
      drain_until = SteadyClock::now() + kBridgeDrainTime;
    }
    if (drain_until && SteadyClock::now() >= *drain_until) return {};

    pollfd fds[3] = {
        {in, drain_until ? short(0) : up.in_events(), 0},
        {socket, short((drain_until ? 0 : up.out_events()) | down.in_events()), 0},
        {out, down.out_events(), 0},
    };
    const int r = ::poll(fds, 3, drain_until ? remaining_ms(*drain_until) : -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("stdin read failed: {}", os_error_text(errno)));
    }
    constexpr short kReady = POLLHUP | POLLERR | POLLNVAL;
    Result<void, std::string> downward;
    if (fds[1].revents & (POLLIN | kReady) && down.in_events()) downward = down.on_readable();
    if (downward && fds[2].revents & (POLLOUT | kReady) && down.out_events())
      downward = down.on_writable();
    if (!downward) {
      if (drain_until) return {};
      return downward;
    }
    if (drain_until) continue;
    Result<void, std::string> upward;
    if (fds[0].revents & (POLLIN | kReady) && up.in_events()) upward = up.on_readable();
    if (upward && fds[1].revents & (POLLOUT | kReady) && up.out_events()) upward = up.on_writable();
    if (!upward) return upward;
  }
}

Result<void, std::string> bridge_over_loopback(const BridgeArgs& args) {
  UniqueFd socket = KAVO_TRY(connect_endpoint(args.endpoint));
  KAVO_TRY(check_peer(socket.get(), args.endpoint));
  KAVO_TRY(write_handshake(socket.get(), args.handshake_line()));
  return relay(STDIN_FILENO, STDOUT_FILENO, socket.get());
}

int run_mcp_bridge(std::span<const std::string> args) {
  // A closed reader shows up as a write failure, not as a silent death.
  ::signal(SIGPIPE, SIG_IGN);
  const auto parsed = parse_bridge_args(args);
  const Result<void, std::string> outcome =
      parsed ? bridge_over_loopback(*parsed) : std::unexpected(parsed.error());
  if (outcome) return 0;
  const std::string line = fmt::format("kavo mcp-server: {}\n", outcome.error());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace kavo::desktop
