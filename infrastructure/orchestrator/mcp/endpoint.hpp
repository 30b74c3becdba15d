// Where a project's MCP socket lives, and the handshake line with which a
// client (the stdio bridge an agent CLI starts) opens each connection:
//
//   {"project":"<project id, 32 hex digits>","requester":"<agent id>"}\n
//
// The socket is "<base>/kavo-mcp/<project hex>/mcp.sock", the base being
// the first of $XDG_RUNTIME_DIR, $TMPDIR and "/tmp" that is an absolute
// path whose "kavo-mcp" and project folder are real folders of ours (not
// links), made or tightened to mode 0700. A folder per project is what a
// confined agent's view binds back: its own project's socket and no other,
// and one the server makes again there is reached without a relaunch.
// Without such folders there is no endpoint, and agents are launched
// without MCP wiring rather than through a folder that another user could
// sit in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/ids.hpp"

namespace kavo::infrastructure {

// The handshake line is read up to this many bytes, its line feed included.
inline constexpr std::size_t kMaxHandshakeLine = 64 * 1024;

// The socket's name within its project's folder.
inline constexpr std::string_view kMcpSocketName = "mcp.sock";

// The project id as 32 lower-case hexadecimal digits.
std::string project_hex(domain::ProjectId project);

// The socket path; none when no candidate base gives safe folders. May
// create and tighten the folders.
std::optional<std::string> mcp_endpoint(domain::ProjectId project);
// The same over explicit candidate bases, in order.
std::optional<std::string> mcp_endpoint_in(domain::ProjectId project,
                                           const std::vector<std::string>& bases);

struct Handshake {
  std::string project;
  std::string requester;
  friend bool operator==(const Handshake&, const Handshake&) = default;
};

// Trims the line and reads it as one JSON value; each key counts only as a
// JSON string of an object. An unreadable line gives two empty texts.
Handshake parse_handshake(std::string_view line);

// The line a client sends first, line feed included.
std::string handshake_line(domain::ProjectId project, std::string_view requester);

}  // namespace kavo::infrastructure
