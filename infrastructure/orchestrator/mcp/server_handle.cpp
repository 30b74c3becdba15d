#include "infrastructure/orchestrator/mcp/server_handle.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <thread>
#include <system_error>
#include <vector>

#include "base/os_error.hpp"
#include "diag/diag.hpp"
#include "domain/ports/agent_processes.hpp"
#include "infrastructure/orchestrator/mcp/endpoint.hpp"
#include "infrastructure/orchestrator/mcp/server.hpp"
#include "infrastructure/orchestrator/mcp/transport.hpp"
#include "infrastructure/sandbox/gated_peers.hpp"

namespace kavo::infrastructure {
namespace {

// Creates the missing folders above a path, mode 0700; errors are left to
// the bind that follows.
void make_parent_folders(const std::string& path) {
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    ::mkdir(path.substr(0, at).c_str(), 0700);
}

// The parent of a process from /proc/<pid>/stat, or none. Plain reads: a
// stream that fails to open (no descriptor left) trips the sanitizers.
std::optional<int> parent_of(int pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  const std::string_view stat(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
  // The command name may hold blanks and parentheses; fields follow the last ")".
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos || close + 4 > stat.size()) return std::nullopt;
  const char* p = stat.data() + close + 4;  // ") S " then the parent id
  int parent = 0;
  const auto [end, ec] = std::from_chars(p, stat.data() + stat.size(), parent);
  if (ec != std::errc()) return std::nullopt;
  return parent;
}

}  // namespace

std::optional<pid_t> peer_process(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid())
    return std::nullopt;
  // The socket gate connects for a confined agent: the kernel names us.
  if (cred.pid == ::getpid())
    if (const auto gated = take_gated_owner(fd)) return gated->process;
  return cred.pid;
}

PeerCheck check_peer(std::optional<pid_t> peer, domain::AgentProcessRegistry* processes) {
  PeerCheck out;
  if (!peer) {
    out.refused = true;
    return out;
  }
  if (!processes) return out;
  int pid = *peer;
  for (int hops = 0; pid > 1 && hops < 64; ++hops) {
    if (auto found = processes->find(pid)) {
      out.requester = std::move(found->requester);
      out.project = found->project_id;
      return out;
    }
    const auto parent = parent_of(pid);
    if (!parent) break;
    pid = *parent;
  }
  return out;
}

void serve_peer(int fd, std::optional<pid_t> peer_pid, const McpServer& server,
                std::string_view expected_project,
                domain::AgentProcessRegistry* processes, std::stop_token stop,
                std::chrono::milliseconds handshake_deadline) {
  LineReader reader(fd);
  reader.set_deadline(std::chrono::steady_clock::now() + handshake_deadline);
  const PeerCheck peer = check_peer(peer_pid, processes);
  if (peer.refused) return;
  auto line = reader.read_line(kMaxHandshakeLine);
  if (!line) {
    if (const auto* io = std::get_if<TransportError::Io>(&line.error().value))
      diag::diag(fmt::format("[mcp] connection ended before its handshake: {}", io->text));
    return;
  }
  reader.set_deadline(std::nullopt);
  const Handshake handshake = parse_handshake(*line);
  if (!handshake.project.empty() && handshake.project != expected_project) return;
  std::string requester;
  if (peer.requester) {
    if (peer.project && project_hex(*peer.project) != expected_project) return;
    if (!handshake.requester.empty() && handshake.requester != *peer.requester) return;
    requester = *peer.requester;
  }
  StdioTransport transport(std::move(reader), fd);
  server.serve_as(std::move(requester), transport, std::move(stop));
}

struct McpServerHandle::State {
  std::string path;
  int listener = -1;
  int wake = -1;
  ino_t inode = 0;
  std::thread acceptor;
  std::once_flag stopped;
};

namespace {

struct Connection {
  int fd;
  pid_t peer;
  std::stop_source stop;
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};


// Log lines of refused connections, at most one a second: a flood must not
// flood the log as well.
class RefusalLog {
 public:
  void refused(pid_t peer, std::size_t open, std::size_t of_peer) {
    ++unlogged_;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::seconds(1)) return;
    last_ = now;
    diag::diag(fmt::format(
        "[mcp] connection of process {} closed: {} connections open, {} of that process{}", peer,
        open, of_peer,
        unlogged_ > 1 ? fmt::format(" ({} refused since the last line)", unlogged_) : ""));
    unlogged_ = 0;
  }

 private:
  std::chrono::steady_clock::time_point last_{};
  std::size_t unlogged_ = 0;
};

void accept_loop(int listener, int wake, const McpServer& server, std::string expected,
                 std::shared_ptr<domain::AgentProcessRegistry> processes,
                 McpConnectionLimits limits) {
  std::vector<std::unique_ptr<Connection>> connections;
  RefusalLog refusals;
  for (;;) {
    pollfd fds[2] = {{wake, POLLIN, 0}, {listener, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;
    std::erase_if(connections, [](std::unique_ptr<Connection>& c) {
      if (!c->done->load()) return false;
      c->thread.join();
      ::close(c->fd);
      return true;
    });
    if ((fds[1].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        // The connection waits in the backlog; without a pause the loop
        // would find it there again at once, and again.
        diag::diag(fmt::format("[mcp] cannot accept a connection: {}; pausing {} ms",
                               os_error_text(error), kAcceptBackoff.count()));
        pollfd woken{wake, POLLIN, 0};
        if (::poll(&woken, 1, static_cast<int>(kAcceptBackoff.count())) > 0) break;
      }
      continue;
    }
    // Asked once: what the gate recorded of the connection is taken.
    const std::optional<pid_t> peer_pid = peer_process(fd);
    const pid_t peer = peer_pid.value_or(0);
    const auto of_peer = static_cast<std::size_t>(
        std::count_if(connections.begin(), connections.end(),
                      [&](const std::unique_ptr<Connection>& c) { return c->peer == peer; }));
    if (connections.size() >= limits.total || of_peer >= limits.per_peer) {
      refusals.refused(peer, connections.size(), of_peer);
      ::close(fd);
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->peer = peer;
    c->done = std::make_shared<std::atomic<bool>>(false);
    try {
      c->thread = std::thread([&server, &expected, processes, fd, token = c->stop.get_token(),
                               done = c->done, handshake = limits.handshake, peer_pid] {
        serve_peer(fd, peer_pid, server, expected, processes.get(), token, handshake);
        // The peer sees the end now; the descriptor is closed when reaped.
        ::shutdown(fd, SHUT_RDWR);
        done->store(true);
      });
    } catch (const std::system_error& e) {
      diag::diag(fmt::format("[mcp] connection of process {} closed: {}", peer, e.what()));
      ::close(fd);
      continue;
    }
    connections.push_back(std::move(c));
  }
  for (auto& c : connections) {
    c->stop.request_stop();
    ::shutdown(c->fd, SHUT_RDWR);
  }
  for (auto& c : connections) {
    c->thread.join();
    ::close(c->fd);
  }
}

}  // namespace

McpServerHandle::McpServerHandle(std::unique_ptr<State> state) : state_(std::move(state)) {}
McpServerHandle::McpServerHandle(McpServerHandle&&) noexcept = default;
McpServerHandle& McpServerHandle::operator=(McpServerHandle&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}
McpServerHandle::~McpServerHandle() { stop(); }

const std::string& McpServerHandle::socket_path() const { return state_->path; }
bool McpServerHandle::listening() const { return state_ && state_->listener >= 0; }

McpServerHandle McpServerHandle::start(std::string socket_path, McpServer server,
                                       domain::ProjectId project,
                                       std::shared_ptr<domain::AgentProcessRegistry> processes,
                                       McpConnectionLimits limits) {
  auto state = std::make_unique<State>();
  state->path = std::move(socket_path);
  const std::string& path = state->path;
  make_parent_folders(path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() < sizeof addr.sun_path) {
    std::copy(path.begin(), path.end(), addr.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(fd, 128) == 0 && ::lstat(path.c_str(), &st) == 0) {
      state->listener = fd;
      state->inode = st.st_ino;
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  if (state->listener >= 0) {
    state->wake = ::eventfd(0, EFD_CLOEXEC);
    try {
      state->acceptor =
          std::thread([listener = state->listener, wake = state->wake, server = std::move(server),
                       expected = project_hex(project), processes = std::move(processes), limits] {
            accept_loop(listener, wake, server, expected, processes, limits);
          });
    } catch (const std::system_error& e) {
      // At the user's process limit: the handle does not listen, so that
      // the owner reports it and a later start tries again.
      diag::diag(fmt::format("[mcp] no thread to accept connections on {}: {}", path, e.what()));
      if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == state->inode)
        ::unlink(path.c_str());
      ::close(state->listener);
      if (state->wake >= 0) ::close(state->wake);
      state->listener = -1;
      state->wake = -1;
    }
  }
  return McpServerHandle(std::move(state));
}

void McpServerHandle::stop() {
  if (!state_) return;
  State& s = *state_;
  std::call_once(s.stopped, [&] {
    if (s.listener < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(s.wake, &one, sizeof one);
    s.acceptor.join();
    // Only our own socket file is removed, not one bound there since.
    struct stat st {};
    if (::lstat(s.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == s.inode)
      ::unlink(s.path.c_str());
    ::close(s.listener);
    ::close(s.wake);
  });
}

}  // namespace kavo::infrastructure
