#include "infrastructure/background_task/sink.hpp"

#include <fmt/core.h>

#include <utility>

#include "diag/diag.hpp"
#include "domain/ports/background_task_runner.hpp"
#include "domain/ports/background_task_store.hpp"

namespace kavo::infrastructure {

BackgroundCompletionSink::BackgroundCompletionSink(
    std::shared_ptr<domain::BackgroundTaskStore> store, Sender<BackgroundTaskReadyToDeliver> ready,
    std::chrono::milliseconds retry_delay)
    : store_(std::move(store)), ready_(std::move(ready)), retry_delay_(retry_delay) {}

std::thread BackgroundCompletionSink::start_from_runner(
    std::shared_ptr<BackgroundCompletionSink> sink, domain::BackgroundTaskRunner& runner) {
  return std::thread([sink = std::move(sink), stream = runner.subscribe_completions()] {
    while (auto completion = stream->next()) (void)sink->process_completion(*completion);
  });
}

Result<void, std::string> BackgroundCompletionSink::process_completion(
    const domain::BackgroundTaskCompletion& completion) {
  {
    std::lock_guard guard(claims_mutex_);
    if (!claims_.insert(completion.task_id).second) return {};
  }
  Outcome outcome = persist_and_signal(completion.task_id, completion.result);
  if (outcome.release_claim) {
    std::lock_guard guard(claims_mutex_);
    claims_.erase(completion.task_id);
  }
  if (!outcome.result)
    diag::diag(fmt::format("[background-completion] not stored: task {}: {}",
                           completion.task_id.to_string(), outcome.result.error()));
  return std::move(outcome.result);
}

BackgroundCompletionSink::Outcome BackgroundCompletionSink::persist_and_signal(
    domain::TaskId id, domain::BackgroundTaskResult result) {
  auto found = store_->get(id);
  if (!found) return {true, std::unexpected(found.error().message())};
  if (!*found) return {false, std::unexpected(std::string("background task not found"))};
  const domain::BackgroundTask& task = **found;
  if (domain::is_terminal(task.state)) return {false, {}};
  auto completed = task.complete(std::move(result));
  if (!completed) return {true, std::unexpected(completed.error().message())};

  // A task left `running` because one write failed would never finish:
  // give the store two more chances before giving up on it.
  auto saved = store_->save(*completed);
  for (int retry = 0; !saved && retry < kSaveRetries; ++retry) {
    std::this_thread::sleep_for(retry_delay_);
    saved = store_->save(*completed);
  }
  if (!saved) return {true, std::unexpected(saved.error().message())};
  // A record-only completion is only recorded: nobody is woken. It stays
  // listed as undelivered until the project's opening marks it delivered.
  if (completed->wake_policy == domain::BackgroundTaskWakePolicy::RecordOnly) return {false, {}};

  std::lock_guard guard(ready_mutex_);
  ready_.send(BackgroundTaskReadyToDeliver{completed->id, completed->project_id,
                                           completed->owner_agent_id});
  return {false, {}};
}

}  // namespace kavo::infrastructure
