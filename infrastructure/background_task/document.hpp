// The background tasks of one project as stored in
// `.kavoi/background-tasks/<project id>.json`: two-space indented, every
// key of a task in its fixed order with null for an absent value, no
// trailing line feed. Reading is lenient and fails whole on the first
// error, with the JSON reader's message and position.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/work/background_task.hpp"
#include "json/declare.hpp"
#include "json/error.hpp"

namespace kavo::infrastructure {

struct TaskDoc {
  // Set by the store; any value reads.
  std::uint32_t version = 1;
  domain::ProjectId project_id;
  std::vector<domain::BackgroundTask> tasks;
  friend bool operator==(const TaskDoc&, const TaskDoc&) = default;
};

KAVO_JSON_CODEC(TaskDoc);

Result<TaskDoc, json::Error> read_task_doc(std::string_view text);
std::string write_task_doc(const TaskDoc& doc);

}  // namespace kavo::infrastructure
