#include "domain/work/background_task_result.hpp"

#include "json/codec.hpp"

namespace kavo::domain {

std::uint64_t finished_at_ms(const BackgroundTaskResult& result) {
  return std::visit([](const auto& r) { return r.finished_at_ms; }, result);
}

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<TaskSuccess>) {
  using R = TaskSuccess;
  return json::record<R>(
      "variant BackgroundTaskResult::Success", json::required("finished_at_ms", &R::finished_at_ms),
      json::optional("exit_code", &R::exit_code), json::required("summary", &R::summary),
      json::optional("stdout_tail", &R::stdout_tail),
      json::optional("stderr_tail", &R::stderr_tail));
}
KAVO_JSON_DEFINE(TaskSuccess)

constexpr auto json_schema(json::Tag<TaskFailure>) {
  using R = TaskFailure;
  return json::record<R>(
      "variant BackgroundTaskResult::Failure", json::required("finished_at_ms", &R::finished_at_ms),
      json::optional("exit_code", &R::exit_code), json::required("error", &R::error),
      json::optional("stdout_tail", &R::stdout_tail),
      json::optional("stderr_tail", &R::stderr_tail));
}
KAVO_JSON_DEFINE(TaskFailure)

constexpr auto json_schema(json::Tag<TaskCancelled>) {
  using R = TaskCancelled;
  return json::record<R>("variant BackgroundTaskResult::Cancelled",
                         json::required("finished_at_ms", &R::finished_at_ms),
                         json::required("reason", &R::reason));
}
KAVO_JSON_DEFINE(TaskCancelled)

constexpr auto json_schema(json::Tag<TaskExpired>) {
  using R = TaskExpired;
  return json::record<R>("variant BackgroundTaskResult::Expired",
                         json::required("finished_at_ms", &R::finished_at_ms),
                         json::required("reason", &R::reason));
}
KAVO_JSON_DEFINE(TaskExpired)

constexpr auto json_schema(json::Tag<BackgroundTaskResult>) {
  return json::internally_tagged<BackgroundTaskResult>(
      "BackgroundTaskResult", "outcome", json::alternative<TaskSuccess>("success"),
      json::alternative<TaskFailure>("failure"), json::alternative<TaskCancelled>("cancelled"),
      json::alternative<TaskExpired>("expired"));
}
KAVO_JSON_DEFINE(BackgroundTaskResult)

}  // namespace kavo::domain
