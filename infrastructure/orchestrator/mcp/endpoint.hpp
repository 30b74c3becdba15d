// Where a project's MCP socket lives, and the handshake line with which a
// client (the stdio bridge an agent CLI starts) opens each connection:
//
//   {"project":"<project id, 32 hex digits>","requester":"<agent id>"}\n
//
// The socket folder is "<base>/kavo-mcp", the base being the first of
// $XDG_RUNTIME_DIR, $TMPDIR and "/tmp" that is an absolute path whose
// "kavo-mcp" is a real folder of ours (not a link), made or tightened to
// mode 0700. Without such a folder there is no endpoint, and agents are
// launched without MCP wiring rather than through a folder that another
// user could sit in.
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

// The project id as 32 lower-case hexadecimal digits.
std::string project_hex(domain::ProjectId project);

// The socket path "<folder>/<project hex>.sock"; none when no candidate
// base gives a safe folder. May create and tighten the folder.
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
