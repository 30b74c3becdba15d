// How a background task ended. Built directly by whoever ends the task;
// its text bounds and the state each outcome leads to are checked by the
// task (background_task.hpp), not here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "json/declare.hpp"

namespace kavo::domain {

struct TaskSuccess {
  std::uint64_t finished_at_ms = 0;
  std::optional<std::int32_t> exit_code;
  std::string summary;
  std::optional<std::string> stdout_tail;
  std::optional<std::string> stderr_tail;
  friend bool operator==(const TaskSuccess&, const TaskSuccess&) = default;
};

struct TaskFailure {
  std::uint64_t finished_at_ms = 0;
  std::optional<std::int32_t> exit_code;
  std::string error;
  std::optional<std::string> stdout_tail;
  std::optional<std::string> stderr_tail;
  friend bool operator==(const TaskFailure&, const TaskFailure&) = default;
};

struct TaskCancelled {
  std::uint64_t finished_at_ms = 0;
  std::string reason;
  friend bool operator==(const TaskCancelled&, const TaskCancelled&) = default;
};

struct TaskExpired {
  std::uint64_t finished_at_ms = 0;
  std::string reason;
  friend bool operator==(const TaskExpired&, const TaskExpired&) = default;
};

using BackgroundTaskResult = std::variant<TaskSuccess, TaskFailure, TaskCancelled, TaskExpired>;

std::uint64_t finished_at_ms(const BackgroundTaskResult& result);

KAVO_JSON_CODEC(TaskSuccess);
KAVO_JSON_CODEC(TaskFailure);
KAVO_JSON_CODEC(TaskCancelled);
KAVO_JSON_CODEC(TaskExpired);
KAVO_JSON_CODEC(BackgroundTaskResult);

}  // namespace kavo::domain
