#include "backend/core/modules/terminals.hpp"

#include "application/terminal/usecases.hpp"

namespace kavo::backend::core {

TerminalsModule::TerminalsModule(const SharedPorts& p)
    : open_terminal(std::make_shared<application::OpenTerminal>(
          application::OpenTerminalPorts{p.pty, p.terminal_sessions, p.event_bus})),
      write_to_terminal(std::make_shared<application::WriteToTerminal>(
          application::WriteToTerminalPorts{p.pty, p.terminal_sessions})),
      resize_terminal(std::make_shared<application::ResizeTerminal>(
          application::ResizeTerminalPorts{p.pty, p.terminal_sessions})),
      close_terminal(std::make_shared<application::CloseTerminal>(
          application::CloseTerminalPorts{p.pty, p.terminal_sessions, p.event_bus})),
      forget_ended_agents(std::make_shared<application::ForgetEndedAgentTerminals>(
          application::OpenTerminalPorts{p.pty, p.terminal_sessions, p.event_bus})) {}

}  // namespace kavo::backend::core
