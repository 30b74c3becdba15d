// Plain pseudo-terminals: open a shell (or a given program) in a folder,
// type into it, resize it, close it. Resize, write and close find any
// registered terminal by id, agent programs included.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/error.hpp"
#include "application/terminal/registry.hpp"
#include "domain/ports/forward.hpp"
#include "domain/terminal.hpp"

namespace kavo::domain {
class PtyPort;
class EventBus;
}  // namespace kavo::domain

namespace kavo::application {

// $SHELL when it is set and valid UTF-8 (even empty), else "/bin/sh".
std::string default_shell();

struct OpenTerminalInput {
  std::string cwd;
  std::vector<std::string> args;
  // The program; the default shell when absent.
  std::optional<std::string> command;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
};

using OpenTerminalOutput = domain::TerminalSession;

struct OpenTerminalPorts {
  std::shared_ptr<domain::PtyPort> pty;
  std::shared_ptr<TerminalSessions> terminals;
  std::shared_ptr<domain::EventBus> events;
};

class OpenTerminal {
 public:
  explicit OpenTerminal(OpenTerminalPorts ports) : ports_(std::move(ports)) {}
  // Registers the terminal under no project, then announces it with an
  // empty output event.
  AppResult<OpenTerminalOutput> execute(const OpenTerminalInput& input);

 private:
  OpenTerminalPorts ports_;
};

struct CloseTerminalPorts {
  std::shared_ptr<domain::PtyPort> pty;
  std::shared_ptr<TerminalSessions> terminals;
  // Told when an agent's terminal is closed; may be null.
  std::shared_ptr<domain::EventBus> events{};
};

class CloseTerminal {
 public:
  explicit CloseTerminal(CloseTerminalPorts ports) : ports_(std::move(ports)) {}
  // Unregisters, then kills; answers the child's exit status. A kill that
  // fails while the port still knows the terminal puts the entry back, so
  // the process stays reachable. An agent's terminal closed is announced
  // as its exit.
  AppResult<domain::ExitStatus> execute(domain::SessionId session_id);

 private:
  CloseTerminalPorts ports_;
};

// An agent terminal whose program has ended, as it left the registry.
struct EndedAgentTerminal {
  domain::ProjectId project_id;
  domain::AgentId agent_id;
  domain::SessionId session_id;
  // None when a signal ended it or the port no longer knows it.
  std::optional<std::int32_t> code;
  // Why a confined program stopped at its start, when its output tells.
  std::optional<std::string> reason;

  friend bool operator==(const EndedAgentTerminal&, const EndedAgentTerminal&) = default;
};

// How long after its start a program that ends is taken to have stopped
// at its start.
inline constexpr std::chrono::seconds kAgentStartWindow{60};

// Agent terminals outlive their programs in the port (their output stays
// readable); an agent whose program has exited is no longer live: its entry
// leaves the registry and its exit is announced, so that it is neither
// listed nor re-attached, and a launch starts it anew.
//
// A confined program that ends with a failure within `start_window` of its
// start is read for what its confinement refused it: the paths its output
// reports refused that its plan does not grant are the announcement's
// reason, and logged.
class ForgetEndedAgentTerminals {
 public:
  explicit ForgetEndedAgentTerminals(
      OpenTerminalPorts ports, std::chrono::steady_clock::duration start_window = kAgentStartWindow)
      : ports_(std::move(ports)), start_window_(start_window) {}
  // The agent terminals found ended now, each announced once.
  std::vector<EndedAgentTerminal> execute();

 private:
  std::optional<std::string> stopped_at_start(const TerminalEntry& entry,
                                              std::optional<std::int32_t> code) const;

  OpenTerminalPorts ports_;
  std::chrono::steady_clock::duration start_window_;
};

struct ResizeTerminalInput {
  domain::SessionId session_id;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
};

struct ResizeTerminalPorts {
  std::shared_ptr<domain::PtyPort> pty;
  std::shared_ptr<TerminalSessions> terminals;
};

class ResizeTerminal {
 public:
  explicit ResizeTerminal(ResizeTerminalPorts ports) : ports_(std::move(ports)) {}
  AppResult<void> execute(const ResizeTerminalInput& input);

 private:
  ResizeTerminalPorts ports_;
};

struct WriteToTerminalInput {
  std::vector<std::uint8_t> data;
  domain::SessionId session_id;
};

struct WriteToTerminalPorts {
  std::shared_ptr<domain::PtyPort> pty;
  std::shared_ptr<TerminalSessions> terminals;
};

class WriteToTerminal {
 public:
  explicit WriteToTerminal(WriteToTerminalPorts ports) : ports_(std::move(ports)) {}
  AppResult<void> execute(const WriteToTerminalInput& input);

 private:
  WriteToTerminalPorts ports_;
};

}  // namespace kavo::application
