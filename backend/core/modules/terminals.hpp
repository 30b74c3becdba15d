// Plain terminals: opening one, writing to it, resizing and closing it.
#pragma once

#include <memory>

#include "backend/core/modules/shared.hpp"

namespace kavo::application {
class CloseTerminal;
class ForgetEndedAgentTerminals;
class OpenTerminal;
class ResizeTerminal;
class WriteToTerminal;
}  // namespace kavo::application

namespace kavo::backend::core {

struct TerminalsModule {
  explicit TerminalsModule(const SharedPorts& ports);

  std::shared_ptr<application::OpenTerminal> open_terminal;
  std::shared_ptr<application::WriteToTerminal> write_to_terminal;
  std::shared_ptr<application::ResizeTerminal> resize_terminal;
  std::shared_ptr<application::CloseTerminal> close_terminal;
  // Run by the core every half second, and before every live list.
  std::shared_ptr<application::ForgetEndedAgentTerminals> forget_ended_agents;
};

}  // namespace kavo::backend::core
