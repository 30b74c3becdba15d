// What the workspace command bodies share: the backend core's modules
// (whose use cases they run) and its per-project machinery, the window shell, the output bridges,
// the layout use cases and the threads the terminal, chat and launch commands start. Held by the
// application state, which ends it first when it goes: every terminal of the core's registry is
// killed, every writer, pump and rotation joined.
#pragma once

#include <memory>

#include "application/layout/management.hpp"
#include "application/layout/usecases.hpp"
#include "application/terminal/registry.hpp"
#include "application/window/move_tab.hpp"
#include "desktop/chat/chat_bridge.hpp"
#include "desktop/commands/terminal_io.hpp"
#include "desktop/pty/pty_bridge.hpp"
#include "desktop/window_shell.hpp"

namespace kavo::backend::core {
class BackendCore;
struct AgentsModule;
struct BackgroundModule;
struct ConfigurationModule;
struct ConversationsModule;
struct GitModule;
struct MemoryModule;
struct ModelServersModule;
struct OrchestratorModule;
struct PluginsModule;
struct ProjectsModule;
class ProjectRuntime;
struct SharedPorts;
struct SkillsModule;
struct TemplatesModule;
struct TerminalsModule;
struct WorkStateModule;
}  // namespace kavo::backend::core

namespace kavo::desktop::commands {

class Workspace {
 public:
  Workspace(std::shared_ptr<backend::core::BackendCore> core, std::shared_ptr<WindowShell> shell,
            std::shared_ptr<PtyBridge> pty_bridge, std::shared_ptr<ChatBridge> chat_bridge);
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // A body includes the header of each module it calls
  // (backend/core/modules/).
  const std::shared_ptr<const backend::core::SharedPorts> ports;
  const std::shared_ptr<backend::core::ProjectRuntime> runtime;
  const std::shared_ptr<backend::core::ProjectsModule> projects;
  const std::shared_ptr<backend::core::ConfigurationModule> configuration;
  const std::shared_ptr<backend::core::MemoryModule> memory;
  const std::shared_ptr<backend::core::ModelServersModule> model_servers;
  const std::shared_ptr<backend::core::PluginsModule> plugins;
  const std::shared_ptr<backend::core::BackgroundModule> background;
  const std::shared_ptr<backend::core::TerminalsModule> terminal_module;
  const std::shared_ptr<backend::core::AgentsModule> agents;
  const std::shared_ptr<backend::core::ConversationsModule> conversations;
  const std::shared_ptr<backend::core::TemplatesModule> templates;
  const std::shared_ptr<backend::core::SkillsModule> skills;
  const std::shared_ptr<backend::core::GitModule> git;
  const std::shared_ptr<backend::core::OrchestratorModule> orchestrator;
  const std::shared_ptr<backend::core::WorkStateModule> work_state;
  const std::shared_ptr<WindowShell> shell;
  const std::shared_ptr<PtyBridge> pty_bridge;
  const std::shared_ptr<ChatBridge> chat_bridge;

  // The core's registries, shared with its launchers and orchestrator.
  const std::shared_ptr<application::TerminalSessions> terminals;
  const std::shared_ptr<application::StructuredSessions> structured;

  application::ListLayouts list_layouts;
  application::LoadLayout load_layout;
  application::MutateLayout mutate_layout;
  application::CreateLayout create_layout;
  application::RenameLayout rename_layout;
  application::DeleteLayout delete_layout;
  application::SetActiveLayout set_active_layout;
  application::MoveTabToNewWindow move_tab;

  OutputPumps pumps;
  SessionWriters writers;
  TaskThreads chat_pumps;
  // The log rotations a launch leaves running.
  TaskThreads rotations;
};

}  // namespace kavo::desktop::commands
