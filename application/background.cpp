#include "application/background.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "domain/ports/background_task_runner.hpp"
#include "domain/ports/background_task_store.hpp"
#include "domain/ports/clock.hpp"
#include "domain/ports/id_generator.hpp"

namespace kavo::application {

using domain::BackgroundTask;
using domain::BackgroundTaskState;

namespace {

AppError refused(const domain::BackgroundTaskError& e) { return AppError::Invalid{e.message()}; }

}  // namespace

AppResult<SpawnBackgroundCommandOutput> SpawnBackgroundCommand::create_and_run(
    domain::ProjectId project, domain::AgentId owner, std::string label, domain::SpawnSpec spec,
    domain::BackgroundTaskWakePolicy wake_policy, std::optional<std::uint64_t> deadline_ms) {
  const auto id = domain::TaskId::from_uuid(ports_.ids->new_uuid());
  const std::int64_t clock_now = ports_.clock->now_millis();
  const std::uint64_t now = clock_now > 0 ? static_cast<std::uint64_t>(clock_now) : 0;

  auto created = BackgroundTask::create(id, project, owner, domain::CommandTask{std::move(label)},
                                        wake_policy, now, deadline_ms);
  if (!created) return std::unexpected(refused(created.error()));
  const BackgroundTask queued = std::move(*created);
  if (auto r = ports_.store->create(queued); !r) return std::unexpected(map_port_err(r.error()));

  // A queued task that no runner will run must not stay queued.
  auto abandon = [&](const std::string& why) {
    auto cancelled = queued.complete(
        domain::TaskCancelled{now, fmt::format("failed to start background command: {}", why)});
    if (cancelled) (void)ports_.store->save(*cancelled);
  };

  auto running = queued.transition(BackgroundTaskState::Running, now);
  if (!running) {
    abandon(running.error().message());
    return std::unexpected(refused(running.error()));
  }
  if (auto r = ports_.store->save(*running); !r) {
    abandon(r.error().message());
    return std::unexpected(map_port_err(r.error()));
  }

  domain::BackgroundTaskSpec task_spec{running->id,         running->kind,
                                       running->project_id, running->owner_agent_id,
                                       std::move(spec),     running->deadline_ms};
  auto spawned = ports_.runner->spawn(task_spec);
  if (spawned) return SpawnBackgroundCommandOutput{std::move(*running)};

  auto failed = running->complete(domain::TaskFailure{
      now, std::nullopt,
      fmt::format("failed to spawn background command: {}", spawned.error().message()),
      std::nullopt, std::nullopt});
  if (failed) (void)ports_.store->save(*failed);
  return std::unexpected(map_port_err(spawned.error()));
}

AppResult<std::optional<BackgroundTask>> CancelBackgroundTask::execute(domain::TaskId task) {
  if (auto r = ports_.runner->cancel(task); !r) return std::unexpected(map_port_err(r.error()));
  auto stored = ports_.store->get(task);
  if (!stored) return std::unexpected(map_port_err(stored.error()));
  if (!*stored || (*stored)->state != BackgroundTaskState::Queued) return std::move(*stored);
  const BackgroundTask& queued = **stored;
  std::uint64_t at = queued.updated_at_ms;
  if (ports_.clock)
    at = std::max(
        at, static_cast<std::uint64_t>(std::max<std::int64_t>(ports_.clock->now_millis(), 0)));
  auto cancelled = queued.complete(domain::TaskCancelled{at, "cancelled by request"});
  if (!cancelled) return std::unexpected(refused(cancelled.error()));
  if (auto r = ports_.store->save(*cancelled); !r) return std::unexpected(map_port_err(r.error()));
  return std::optional<BackgroundTask>(std::move(*cancelled));
}

AppResult<BackgroundTask> RetryBackgroundTask::execute(domain::TaskId id) {
  auto stored = ports_.store->get(id);
  if (!stored) return std::unexpected(map_port_err(stored.error()));
  if (!*stored) return std::unexpected(AppError::NotFound{fmt::format("background task {}", id)});
  const BackgroundTask& task = **stored;
  if (task.state == BackgroundTaskState::Queued || task.state == BackgroundTaskState::Running ||
      task.state == BackgroundTaskState::Waiting)
    return std::unexpected(AppError::Invalid{"cannot retry a task that is still running"});
  const auto* command = std::get_if<domain::CommandTask>(&task.kind);
  if (!command)
    return std::unexpected(AppError::Invalid{"only command-backed tasks can be retried"});
  auto spec = ports_.archive->spec_for(task.id);
  if (!spec)
    return std::unexpected(AppError::Invalid{"original command is no longer available for retry"});
  auto out =
      KAVO_TRY(ports_.spawn->create_and_run(task.project_id, task.owner_agent_id, command->label,
                                            std::move(*spec), task.wake_policy, std::nullopt));
  return std::move(out.task);
}

}  // namespace kavo::application
