#include "infrastructure/background_task/sink.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <utility>

#include "diag/diag.hpp"
#include "domain/ports/background_task_runner.hpp"
#include "domain/ports/background_task_store.hpp"
#include "domain/work/background_task.hpp"

namespace kavo::infrastructure {

namespace {

// What a task whose result its record refused is ended with: failed with
// the refusal and the exit code, without the tails that may have caused
// it; a queued task, which cannot fail, is cancelled with it.
domain::BackgroundTaskResult refused_result(const domain::BackgroundTask& task,
                                            const domain::BackgroundTaskResult& result,
                                            const std::string& why) {
  const std::uint64_t at = std::max(domain::finished_at_ms(result), task.updated_at_ms);
  const std::string text = fmt::format("{}: {}", kResultRefused, why);
  if (task.state == domain::BackgroundTaskState::Queued) return domain::TaskCancelled{at, text};
  std::optional<std::int32_t> code;
  if (const auto* s = std::get_if<domain::TaskSuccess>(&result)) code = s->exit_code;
  if (const auto* f = std::get_if<domain::TaskFailure>(&result)) code = f->exit_code;
  return domain::TaskFailure{at, code, text, std::nullopt, std::nullopt};
}

}  // namespace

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
  auto completed = task.complete(result);
  if (!completed) {
    // The command has ended whatever the record makes of its result: a
    // task left open would hold the exit guard and never wake its owner.
    const std::string why = completed.error().message();
    diag::diag(fmt::format("[background-completion] result refused, task ended: task {}: {}",
                           id.to_string(), why));
    completed = task.complete(refused_result(task, result, why));
    if (!completed) return {true, std::unexpected(why)};
  }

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
