// Plain pseudo-terminals: open a shell (or a given program) in a folder,
// type into it, resize it, close it. Resize, write and close find any
// registered terminal by id, agent programs included.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/error.hpp"
#include "application/terminal/registry.hpp"
#include "domain/ports/exit_status.hpp"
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

class OpenTerminal {
 public:
  OpenTerminal(std::shared_ptr<domain::PtyPort> pty, std::shared_ptr<TerminalSessions> terminals,
               std::shared_ptr<domain::EventBus> events)
      : pty_(std::move(pty)), terminals_(std::move(terminals)), events_(std::move(events)) {}
  // Registers the terminal under no project, then announces it with an
  // empty output event.
  AppResult<OpenTerminalOutput> execute(const OpenTerminalInput& input);

 private:
  std::shared_ptr<domain::PtyPort> pty_;
  std::shared_ptr<TerminalSessions> terminals_;
  std::shared_ptr<domain::EventBus> events_;
};

class CloseTerminal {
 public:
  CloseTerminal(std::shared_ptr<domain::PtyPort> pty, std::shared_ptr<TerminalSessions> terminals)
      : pty_(std::move(pty)), terminals_(std::move(terminals)) {}
  // Unregisters, then kills; answers the child's exit status. A kill that
  // fails while the port still knows the terminal puts the entry back, so
  // the process stays reachable.
  AppResult<domain::ExitStatus> execute(domain::SessionId session_id);

 private:
  std::shared_ptr<domain::PtyPort> pty_;
  std::shared_ptr<TerminalSessions> terminals_;
};

struct ResizeTerminalInput {
  domain::SessionId session_id;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
};

class ResizeTerminal {
 public:
  ResizeTerminal(std::shared_ptr<domain::PtyPort> pty, std::shared_ptr<TerminalSessions> terminals)
      : pty_(std::move(pty)), terminals_(std::move(terminals)) {}
  AppResult<void> execute(const ResizeTerminalInput& input);

 private:
  std::shared_ptr<domain::PtyPort> pty_;
  std::shared_ptr<TerminalSessions> terminals_;
};

struct WriteToTerminalInput {
  std::vector<std::uint8_t> data;
  domain::SessionId session_id;
};

class WriteToTerminal {
 public:
  WriteToTerminal(std::shared_ptr<domain::PtyPort> pty, std::shared_ptr<TerminalSessions> terminals)
      : pty_(std::move(pty)), terminals_(std::move(terminals)) {}
  AppResult<void> execute(const WriteToTerminalInput& input);

 private:
  std::shared_ptr<domain::PtyPort> pty_;
  std::shared_ptr<TerminalSessions> terminals_;
};

}  // namespace kavo::application
