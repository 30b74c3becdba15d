#include "desktop/commands/window_door.hpp"

#include "application/terminal/registry.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/shared.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/ports/pty_port.hpp"

namespace kavo::desktop::commands {

WindowDoor::WindowDoor(std::shared_ptr<backend::core::BackendCore> core,
                       std::shared_ptr<WindowShell> shell_, std::shared_ptr<PtyBridge> pty_bridge_,
                       std::shared_ptr<ChatBridge> chat_bridge_)
    : core_(std::move(core)),
      shell(std::move(shell_)),
      pty_bridge(std::move(pty_bridge_)),
      chat_bridge(std::move(chat_bridge_)),
      pumps(core_->ports->pty) {}

WindowDoor::~WindowDoor() {
  const auto& ports = *core_->ports;
  // A write blocked on a child that reads nothing ends when the child does.
  for (const domain::SessionId& handle : ports.terminal_sessions->handles())
    (void)ports.pty->kill(handle);
  writers.stop();
  pumps.stop();
  // A turn's reply ends when its session does.
  for (const auto& row : ports.structured_sessions->agent_rows())
    if (auto session = ports.structured_sessions->remove(row.session_id)) (void)session->shutdown();
  chat_pumps.join();
}

}  // namespace kavo::desktop::commands
