// The window's own side of the command bodies: the window shell, the
// terminal and chat output bridges, and the threads the terminal, chat and
// launch bodies start. The bodies reach the core's modules through the
// core itself (`call.state->core`), each including the module headers it
// calls (backend/core/modules/). Held by the application state, which ends
// it first when it goes: every terminal of the core's registry is killed,
// every writer, pump and rotation joined, while the core still runs.
#pragma once

#include <memory>
#include <mutex>
#include <set>

#include "desktop/chat/chat_bridge.hpp"
#include "desktop/commands/terminal_io.hpp"
#include "desktop/pty/pty_bridge.hpp"
#include "desktop/window_shell.hpp"

namespace kavo::backend::core {
class BackendCore;
}  // namespace kavo::backend::core

namespace kavo::desktop::commands {

// The structured sessions whose chat turn is running: one at a time, since
// two would both resume the one conversation and mix their replies.
class ChatTurns {
 public:
  // False while a turn of the session runs.
  bool begin(domain::SessionId id) {
    std::lock_guard lock(mutex_);
    return running_.insert(id).second;
  }
  void end(domain::SessionId id) {
    std::lock_guard lock(mutex_);
    running_.erase(id);
  }

 private:
  std::mutex mutex_;
  std::set<domain::SessionId> running_;
};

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
  const std::shared_ptr<ChatTurns> chat_turns = std::make_shared<ChatTurns>();
  TaskThreads chat_pumps;
  // The log rotations a launch leaves running.
  TaskThreads rotations;
};

}  // namespace kavo::desktop::commands
