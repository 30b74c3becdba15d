#include "backend/core/modules/terminals.hpp"

#include "application/terminal/usecases.hpp"

namespace kavo::backend::core {

TerminalsModule::TerminalsModule(const SharedPorts& p)
    : open_terminal(
          std::make_shared<application::OpenTerminal>(p.pty, p.terminal_sessions, p.event_bus)),
      write_to_terminal(std::make_shared<application::WriteToTerminal>(p.pty, p.terminal_sessions)),
      resize_terminal(std::make_shared<application::ResizeTerminal>(p.pty, p.terminal_sessions)),
      close_terminal(std::make_shared<application::CloseTerminal>(p.pty, p.terminal_sessions)) {}

}  // namespace kavo::backend::core
