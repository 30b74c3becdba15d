#include "backend/core/modules/work_state.hpp"

#include "application/health.hpp"
#include "application/layout/snapshot.hpp"
#include "application/terminal/registry.hpp"
#include "application/window/snapshot_windows.hpp"
#include "application/workstate/exit_guard.hpp"
#include "application/workstate/project.hpp"
#include "backend/core/providers.hpp"
#include "backend/core/reconcile_open.hpp"
#include "backend/core/task_router.hpp"
#include "infrastructure/input/mediated_inbox.hpp"
#include "infrastructure/mailbox/in_memory_mailbox.hpp"
#include "infrastructure/store/live_state.hpp"

namespace kavo::backend::core {

WorkStateModule::WorkStateModule(const WorkStateModuleDeps& d) {
  namespace app = application;
  const SharedPorts& p = d.ports;
  const app::LiveSessions live(p.terminal_sessions, p.structured_sessions);
  get_project_work_state = std::make_shared<app::GetProjectWorkState>(
      app::GetProjectWorkState({p.agent_contexts, live, p.inbox, p.mailbox})
          .with_conversation_sources(std::make_shared<AppHandoffProvider>(),
                                     std::make_shared<AppConversationLogProvider>())
          .with_background_tasks(d.background_tasks));
  get_app_exit_work_guard_state = std::make_shared<app::GetAppExitWorkGuardState>(
      app::GetAppExitWorkGuardStatePorts{get_project_work_state});
  snapshot_running_agents = std::make_shared<app::SnapshotRunningAgents>(
      app::SnapshotRunningAgentsPorts{p.project_store, p.fs, p.terminal_sessions});
  snapshot_running_agents_on_exit =
      std::make_shared<app::SnapshotRunningAgents>(app::SnapshotRunningAgentsPorts{
          p.project_store, p.fs, std::make_shared<app::LiveSessions>(live)});
  snapshot_open_windows = std::make_shared<app::SnapshotOpenWindows>(
      app::SnapshotOpenWindowsPorts{p.window_state_store});
  reconcile_layouts = std::make_shared<ReconcileLayouts>(p.project_store, p.fs);
  reconcile_live_state = std::make_shared<AppReconcileLiveState>(
      p.project_store, std::make_shared<app::LiveSessions>(live), p.clock,
      [](std::string_view root) -> std::unique_ptr<domain::LiveStateStore> {
        return std::make_unique<infrastructure::store::live_state::FsLiveStateStore>(root);
      });
  health =
      std::make_shared<app::HealthUseCase>(app::HealthUseCasePorts{p.clock, p.ids, p.event_bus});
}

}  // namespace kavo::backend::core
