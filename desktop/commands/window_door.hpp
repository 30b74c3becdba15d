// The window's own side of the command bodies: the window shell, the
// terminal and chat output bridges, and the threads the terminal, chat and
// launch bodies start. The bodies reach the core's modules through the
// core itself (`call.state->core`), each including the module headers it
// calls (backend/core/modules/). Held by the application state, which ends
// it first when it goes: every terminal of the core's registry is killed,
// every writer, pump and rotation joined, while the core still runs.
#pragma once

#include <memory>

#include "desktop/chat/chat_bridge.hpp"
#include "desktop/commands/terminal_io.hpp"
#include "desktop/pty/pty_bridge.hpp"
#include "desktop/window_shell.hpp"

namespace kavo::backend::core {
class BackendCore;
}  // namespace kavo::backend::core

namespace kavo::desktop::commands {

class WindowDoor {
  // First, so it goes last: its terminals and chat sessions end with the
  // door.
  const std::shared_ptr<backend::core::BackendCore> core_;

 public:
  WindowDoor(std::shared_ptr<backend::core::BackendCore> core, std::shared_ptr<WindowShell> shell,
             std::shared_ptr<PtyBridge> pty_bridge, std::shared_ptr<ChatBridge> chat_bridge);
  ~WindowDoor();
  WindowDoor(const WindowDoor&) = delete;
  WindowDoor& operator=(const WindowDoor&) = delete;

  const std::shared_ptr<WindowShell> shell;
  const std::shared_ptr<PtyBridge> pty_bridge;
  const std::shared_ptr<ChatBridge> chat_bridge;

  OutputPumps pumps;
  SessionWriters writers;
  TaskThreads chat_pumps;
  // The log rotations a launch leaves running.
  TaskThreads rotations;
};

}  // namespace kavo::desktop::commands
