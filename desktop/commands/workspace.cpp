#include "desktop/commands/workspace.hpp"

#include "domain/ports/agent_session.hpp"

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
      pumps(core->pty) {}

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
