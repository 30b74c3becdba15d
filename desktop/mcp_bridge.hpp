// The `mcp-server` mode: an agent CLI starts `kavo mcp-server` as its child
// and speaks MCP (one JSON-RPC message per line) on the child's standard
// streams. The bridge connects to the project's MCP socket, sends one
// handshake line naming the project and the agent, then copies whole lines
// unchanged both ways until one side ends. It never reads the messages.
//
// It stays the agent's child process, so the server's peer check can walk
// from the socket's peer up to the registered agent.
#pragma once

#include <chrono>
#include <span>
#include <string>

#include "base/result.hpp"

namespace kavo::desktop {

inline constexpr std::size_t kBridgeReadSize = 8192;
inline constexpr std::chrono::seconds kBridgeConnectTimeout{5};
inline constexpr std::chrono::seconds kBridgeDrainTime{1};

struct BridgeArgs {
  std::string endpoint;
  std::string project;
  std::string requester;

  // {"project":"..","requester":".."} and a line feed.
  std::string handshake_line() const;

  friend bool operator==(const BridgeArgs&, const BridgeArgs&) = default;
};

// The options after "mcp-server"; the failure is the message without the
// "kavo mcp-server: " prefix. A project id in any form a UUID is read in
// becomes its 32 lower-case digits; any other value is refused.
Result<BridgeArgs, std::string> parse_bridge_args(std::span<const std::string> args);

// Checks the endpoint, connects, sends the handshake and relays standard
// input and output; the failure text of the first failure.
Result<void, std::string> bridge_over_loopback(const BridgeArgs& args);

// Copies lines from `in` to the socket and from the socket to `out` until
// the socket ends (success), `in` ends (success after a drain of at most
// one second), or a read or write fails.
Result<void, std::string> relay(int in, int out, int socket);

// Runs the mode over the arguments after "mcp-server"; the process's exit
// status (0 or 1). On failure prints exactly one line to standard error.
int run_mcp_bridge(std::span<const std::string> args);

}  // namespace kavo::desktop
