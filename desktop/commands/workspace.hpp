// What the workspace command bodies share: the backend core, the window
// shell, the output bridges, the use cases they run (built once over the
// core's ports and registries) and the threads the terminal commands
// start. Held by the application state, which ends it first when
// it goes: every terminal of the core's registry is killed, every writer
// and pump joined.
#pragma once

#include <memory>

#include "application/agent/lifecycle.hpp"
#include "application/agent/usecases.hpp"
#include "application/layout/management.hpp"
#include "application/layout/usecases.hpp"
#include "application/project/context.hpp"
#include "application/project/open.hpp"
#include "application/template/sync.hpp"
#include "application/terminal/registry.hpp"
#include "application/terminal/usecases.hpp"
#include "application/window/move_tab.hpp"
#include "backend/core/backend_core.hpp"
#include "desktop/chat/chat_bridge.hpp"
#include "desktop/commands/agent_runs.hpp"
#include "desktop/commands/reconcile.hpp"
#include "desktop/commands/terminal_io.hpp"
#include "desktop/pty/pty_bridge.hpp"
#include "desktop/window_shell.hpp"

namespace kavo::desktop::commands {

class Workspace {
 public:
  Workspace(std::shared_ptr<backend::core::BackendCore> core, std::shared_ptr<WindowShell> shell,
            std::shared_ptr<PtyBridge> pty_bridge, std::shared_ptr<ChatBridge> chat_bridge);
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const std::shared_ptr<backend::core::BackendCore> core;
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

  application::OpenTerminal open_terminal;
  application::WriteToTerminal write_terminal;
  application::ResizeTerminal resize_terminal;
  application::CloseTerminal close_terminal;

  application::OpenProject open_project;
  application::ListProjects list_projects;
  application::FirstRunState first_run_state;
  application::ReadProjectContext read_project_context;
  application::UpdateProjectContext update_project_context;
  application::CreateAgentFromScratch create_agent;
  application::DeleteAgent delete_agent;
  application::ReadAgentContext read_agent_context;
  application::UpdateAgentContext update_agent_context;
  application::CreateAgentFromTemplate create_agent_from_template;
  application::DetectAgentDrift detect_agent_drift;
  application::SyncAgentWithTemplate sync_agent_with_template;
  ReconcileLayouts reconcile_layouts;
  AppReconcileLiveState reconcile_live_state;

  OutputPumps pumps;
  SessionWriters writers;
  TaskThreads chat_pumps;
  // Work state, launches, live agents and profile changes.
  std::unique_ptr<AgentRuns> agent_runs;
};

}  // namespace kavo::desktop::commands
