// The record of one open pseudo-terminal, as the terminal registry keeps it
// and as opening, launching or re-attaching hands it to the client. It has
// no stored form of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/ids.hpp"

namespace kavo::domain {

struct TerminalSession {
  // What PtyPort::spawn answered; names the terminal in later port calls.
  SessionId id;
  // The working folder the child was started in.
  std::string cwd;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  // The layout cell that shows the terminal.
  NodeId node_id;
  // Absent for a shell terminal.
  std::optional<AgentId> agent_id;

  friend bool operator==(const TerminalSession&, const TerminalSession&) = default;
};

}  // namespace kavo::domain
