// The MCP socket of one open project: the accept thread, the check of
// each connection's peer and handshake, and the serving of the connection
// by the project's MCP server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "domain/ids.hpp"

namespace kavo::domain {
class AgentProcessRegistry;
}

namespace kavo::infrastructure {

class McpServer;

// The process calling on an accepted connection, as the kernel names it,
// or for a connection the socket gate made, the agent's process it made
// it for: none for a peer of another user, or a gated connection whose
// agent is gone or cannot be told. Asked once per connection: what the
// gate recorded of it is taken.
std::optional<pid_t> peer_process(int fd);

// Who is calling on an accepted connection: a peer of another user, or a
// gated one whose agent is gone, is refused; a process (or one of its
// ancestors) that the registry knows is that agent; anyone else is
// unidentified and gets the read-only tools.
struct PeerCheck {
  bool refused = false;
  // The registered process the peer belongs to, when found.
  std::optional<std::string> requester;
  std::optional<domain::ProjectId> project;
};
PeerCheck check_peer(std::optional<pid_t> peer, domain::AgentProcessRegistry* processes);

// How many connections one socket serves at once, and how long a
// connection may take to send its handshake line. Over a cap a new
// connection is closed at once, with a log line.
struct McpConnectionLimits {
  std::size_t total = 256;
  // Per peer process: for a confined agent, the agent.
  std::size_t per_peer = 16;
  std::chrono::milliseconds handshake{10000};
};

// Accepting pauses this long when the process or the system is out of
// descriptors, so that a full table does not spin the accept loop.
inline constexpr std::chrono::milliseconds kAcceptBackoff{100};

// Serves one accepted connection until it ends: reads the handshake line
// (up to kMaxHandshakeLine, complete within `handshake` of the call),
// checks the peer (`peer`, from peer_process), and hands the rest of the stream to the server under
// the peer's requester. A bad handshake, a
// project other than `expected_project`, a peer of another user or of
// another project, and a handshake naming a requester other than the
// peer's close the connection without a byte. Does not close `fd`.
void serve_peer(int fd, std::optional<pid_t> peer, const McpServer& server,
                std::string_view expected_project,
                domain::AgentProcessRegistry* processes, std::stop_token stop,
                std::chrono::milliseconds handshake_deadline = McpConnectionLimits{}.handshake);

// The listening socket of one project and its accept thread. Stopping (or
// dropping the handle) ends every connection, asks the calls in flight to
// stop, waits for them and removes the socket file.
class McpServerHandle {
 public:
  // Prepares the socket path (a stale socket there is replaced; any other
  // entry is left and the bind fails) and starts accepting. A handle whose
  // bind failed has no listener and serves nothing.
  static McpServerHandle start(std::string socket_path, McpServer server, domain::ProjectId project,
                               std::shared_ptr<domain::AgentProcessRegistry> processes,
                               McpConnectionLimits limits = {});

  McpServerHandle(McpServerHandle&&) noexcept;
  McpServerHandle& operator=(McpServerHandle&&) noexcept;
  ~McpServerHandle();

  const std::string& socket_path() const;
  bool listening() const;
  void stop();

  struct State;

 private:
  explicit McpServerHandle(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kavo::infrastructure
