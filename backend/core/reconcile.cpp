#include "backend/core/reconcile.hpp"

#include <fmt/core.h>

#include "diag/diag.hpp"
#include "domain/ports/clock.hpp"
#include "domain/ports/project_store.hpp"

namespace kavo::backend::core {

using application::AppError;

namespace {

AppError store(const domain::BackgroundTaskPortError& e) { return AppError::Store{e.message()}; }

}  // namespace

application::AppResult<void> AppReconcileBackgroundTasks::execute(domain::ProjectId id) {
  auto project = projects_->load_project(id);
  if (!project) return std::unexpected(error_from(std::type_identity<AppError>(), project.error()));
  const std::int64_t now = clock_->now_millis();
  const std::uint64_t at = now < 0 ? 0 : static_cast<std::uint64_t>(now);
  if (auto r = tasks_->reconcile_project_boot(id, tasks_->created_here(), at); !r)
    return std::unexpected(store(r.error()));
  auto pending = tasks_->list_undelivered_for_project(id);
  if (!pending) return std::unexpected(store(pending.error()));
  for (const auto& t : *pending) {
    if (t.wake_policy == domain::BackgroundTaskWakePolicy::RecordOnly) {
      if (auto r = tasks_->mark_completion_delivered(t.id); !r)
        return std::unexpected(store(r.error()));
      continue;
    }
    if (!completions_.send({t.id, t.project_id, t.owner_agent_id}))
      return std::unexpected(AppError::Internal{"background task delivery channel is closed"});
  }
  diag::diag(fmt::format("[background-task] boot reconcile complete: project={} root={}", id,
                         project->root.text()));
  return {};
}

}  // namespace kavo::backend::core
