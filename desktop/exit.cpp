#include "desktop/exit.hpp"

#include "base/overloaded.hpp"
#include "desktop/windows.hpp"
#include "domain/ports/background_task_store.hpp"
#include "domain/work/background_task.hpp"
#include "json/json.hpp"

namespace kavo::desktop {

namespace app = application;
namespace dto = backend::dto;
namespace layout = domain::layout;

std::atomic<bool>& exit_guard_confirmed() {
  static std::atomic<bool> confirmed{false};
  return confirmed;
}

app::AppResult<app::AppExitWorkGuardState> app_exit_work_guard_state(const AppState* state) {
  if (state == nullptr) return app::AppExitWorkGuardState{};
  return state->backend->exit_work_guard(state->backend->open_project_ids());
}

app::AppExitWorkGuardState unknown_work_guard(std::string error) {
  app::AppExitWorkGuardState out;
  out.details.push_back(app::UnknownWorkDetail{std::nullopt, "", std::move(error)});
  out.unknown_work_count = 1;
  out.has_work_in_progress = true;
  return out;
}

dto::AppExitWorkGuardStateDto guard_to_dto(const app::AppExitWorkGuardState& guard) {
  dto::AppExitWorkGuardStateDto out;
  out.has_work_in_progress = guard.has_work_in_progress;
  out.busy_agent_count = guard.busy_agent_count;
  out.active_background_task_count = guard.active_background_task_count;
  out.total_work_count =
      guard.busy_agent_count + guard.active_background_task_count + guard.unknown_work_count;
  for (const app::AppExitWorkGuardDetail& d : guard.details)
    out.details.push_back(std::visit(
        Overloaded{[](const app::BusyAgentDetail& b) -> dto::AppExitWorkGuardDetailDto {
                     return dto::BusyAgentDetail{
                         b.project_id.to_string(), b.project_name, b.agent_id.to_string(),
                         b.agent_name,
                         b.ticket_id ? std::optional(b.ticket_id->to_string()) : std::nullopt};
                   },
                   [](const app::ActiveBackgroundTaskDetail& t) -> dto::AppExitWorkGuardDetailDto {
                     return dto::ActiveBackgroundTaskDetail{t.project_id.to_string(),
                                                            t.project_name,
                                                            t.agent_id.to_string(),
                                                            t.agent_name,
                                                            t.task_id.to_string(),
                                                            std::string(domain::wire_name(t.state)),
                                                            t.task_kind};
                   },
                   [](const app::UnknownWorkDetail& u) -> dto::AppExitWorkGuardDetailDto {
                     return dto::UnknownWorkDetail{
                         u.project_id ? std::optional(u.project_id->to_string()) : std::nullopt,
                         u.project_name, u.error};
                   }},
        d));
  return out;
}

void shutdown_app_after_confirm(WindowShell& shell, const std::shared_ptr<AppState>& state,
                                const Spawn& spawn) {
  const std::vector<std::string> labels = shell.window_labels();
  if (state) {
    std::vector<layout::PersistedWindowState> windows;
    for (const std::string& label : labels)
      if (auto captured = capture_window_state(shell, label))
        windows.push_back(std::move(*captured));
    auto backend = state->backend;
    auto server = state->embedded_server;
    auto projects = backend->open_project_ids();
    auto terminals = backend->terminal_handles();
    // Each step runs whatever the one before it did; nothing is reported.
    shell.run_and_wait(spawn, [&] {
      backend->snapshot_open_windows(std::move(windows));
      for (const auto& id : projects) backend->snapshot_running_agents(id);
      for (const auto& session : terminals) backend->kill_terminal(session);
      backend->stop_local_model_servers_on_exit();
      (void)server->stop();
    });
  }
  for (const std::string& label : labels)
    if (label != kMainLabel) (void)shell.request_close(label);
}

bool apply_main_close_decision(WindowShell& shell, const std::shared_ptr<AppState>& state,
                               app::AppExitWorkGuardState guard, bool confirmed,
                               const Spawn& spawn) {
  if (confirmed || !guard.has_work_in_progress) {
    shutdown_app_after_confirm(shell, state, spawn);
    return false;
  }
  (void)shell.emit_all(kAppExitWorkGuardEvent, json::write_compact(guard_to_dto(guard)));
  return true;
}

CloseHandler main_close_hook(std::shared_ptr<WindowShell> shell, std::shared_ptr<AppState> state,
                             Spawn spawn) {
  return [shell, state, spawn] {
    const bool confirmed = exit_guard_confirmed().exchange(false);
    app::AppResult<app::AppExitWorkGuardState> guard = app::AppExitWorkGuardState{};
    shell->run_and_wait(spawn, [&] { guard = app_exit_work_guard_state(state.get()); });
    // A guard that cannot tell what runs asks rather than close over work.
    if (!guard) guard = unknown_work_guard(guard.error().message());
    return apply_main_close_decision(*shell, state, std::move(*guard), confirmed, spawn);
  };
}

}  // namespace kavo::desktop
