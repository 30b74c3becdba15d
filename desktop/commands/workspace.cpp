#include "desktop/commands/workspace.hpp"

#include "backend/core/backend_core.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/ports/pty_port.hpp"

namespace kavo::desktop::commands {

Workspace::Workspace(std::shared_ptr<backend::core::BackendCore> core,
                     std::shared_ptr<WindowShell> shell_, std::shared_ptr<PtyBridge> pty_bridge_,
                     std::shared_ptr<ChatBridge> chat_bridge_)
    : ports(core->ports),
      runtime(core),
      projects(core->projects),
      configuration(core->configuration),
      memory(core->memory),
      model_servers(core->model_servers),
      plugins(core->plugins),
      background(core->background),
      terminal_module(core->terminals),
      agents(core->agents),
      conversations(core->conversations),
      templates(core->templates),
      skills(core->skills),
      git(core->git),
      orchestrator(core->orchestrator),
      work_state(core->work_state),
      shell(std::move(shell_)),
      pty_bridge(std::move(pty_bridge_)),
      chat_bridge(std::move(chat_bridge_)),
      terminals(ports->terminal_sessions),
      structured(ports->structured_sessions),
      list_layouts({ports->project_store, ports->fs}),
      load_layout({ports->project_store, ports->fs}),
      mutate_layout({ports->project_store, ports->fs, ports->event_bus}),
      create_layout({ports->project_store, ports->fs, ports->ids, ports->event_bus}),
      rename_layout({ports->project_store, ports->fs, ports->event_bus}),
      delete_layout({ports->project_store, ports->fs, ports->event_bus}),
      set_active_layout({ports->project_store, ports->fs, ports->event_bus}),
      move_tab({ports->project_store, ports->ids}),
      pumps(ports->pty) {}

Workspace::~Workspace() {
  // A write blocked on a child that reads nothing ends when the child does.
  for (const domain::SessionId& handle : terminals->handles()) (void)ports->pty->kill(handle);
  writers.stop();
  pumps.stop();
  // A turn's reply ends when its session does.
  for (const auto& row : structured->agent_rows())
    if (auto session = structured->remove(row.session_id)) (void)session->shutdown();
  chat_pumps.join();
}

}  // namespace kavo::desktop::commands
