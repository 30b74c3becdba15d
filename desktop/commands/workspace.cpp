#include "desktop/commands/workspace.hpp"

#include "infrastructure/store/live_state.hpp"

namespace kavo::desktop::commands {

Workspace::Workspace(std::shared_ptr<backend::core::BackendCore> core_,
                     std::shared_ptr<WindowShell> shell_, std::shared_ptr<PtyBridge> pty_bridge_,
                     std::shared_ptr<ChatBridge> chat_bridge_)
    : core(std::move(core_)),
      shell(std::move(shell_)),
      pty_bridge(std::move(pty_bridge_)),
      chat_bridge(std::move(chat_bridge_)),
      terminals(core->terminal_sessions),
      structured(core->structured_sessions),
      list_layouts(core->project_store, core->fs),
      load_layout(core->project_store, core->fs),
      mutate_layout(core->project_store, core->fs, core->event_bus),
      create_layout(core->project_store, core->fs, core->ids, core->event_bus),
      rename_layout(core->project_store, core->fs, core->event_bus),
      delete_layout(core->project_store, core->fs, core->event_bus),
      set_active_layout(core->project_store, core->fs, core->event_bus),
      move_tab(core->project_store, core->ids),
      open_terminal(core->pty, terminals, core->event_bus),
      write_terminal(core->pty, terminals),
      resize_terminal(core->pty, terminals),
      close_terminal(core->pty, terminals),
      open_project(core->project_store, core->fs),
      list_projects(core->project_store),
      first_run_state(core->profile_store),
      read_project_context(core->fs),
      update_project_context(core->fs),
      create_agent(core->agent_contexts, core->fs, core->ids, core->event_bus),
      delete_agent(core->agent_contexts, core->event_bus),
      read_agent_context(core->agent_contexts),
      update_agent_context(core->agent_contexts),
      create_agent_from_template(core->template_store, core->agent_contexts, core->fs, core->ids,
                                 core->event_bus),
      detect_agent_drift(core->template_store, core->agent_contexts, core->event_bus),
      sync_agent_with_template(core->template_store, core->agent_contexts, core->event_bus),
      reconcile_layouts(core->project_store, core->fs),
      reconcile_live_state(
          core->project_store, std::make_shared<application::LiveSessions>(terminals, structured),
          core->clock,
          [](std::string_view root) -> std::unique_ptr<domain::LiveStateStore> {
            return std::make_unique<infrastructure::store::live_state::FsLiveStateStore>(root);
          }),
      pumps(core->pty),
      agent_runs(std::make_unique<AgentRuns>(*core)) {}

Workspace::~Workspace() {
  // A write blocked on a child that reads nothing ends when the child does.
  for (const domain::SessionId& handle : terminals->handles()) (void)core->pty->kill(handle);
  writers.stop();
  pumps.stop();
  // A turn's reply ends when its session does.
  for (const auto& row : structured->agent_rows())
    if (auto session = structured->remove(row.session_id)) (void)session->shutdown();
  chat_pumps.join();
}

}  // namespace kavo::desktop::commands
