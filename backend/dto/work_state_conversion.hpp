// The wire form of a project's work state: every list and its order kept,
// identifiers as lower-case hyphenated text, enumerations as their wire
// names.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "application/workstate/project.hpp"
#include "backend/dto/error.hpp"
#include "backend/dto/work_state.hpp"
#include "domain/ports/forward.hpp"
#include "domain/work/background_task.hpp"

namespace kavo::backend::dto {

ProjectWorkStateDto work_state_dto(const application::ProjectWorkState& state);

// One background task as the task commands of both doors answer it; the
// result's fields stay null until the task has one.
BackgroundTaskDto background_task_dto(const domain::BackgroundTask& t);

// A failure of the background-task store or runner met without a use case:
// the code by its kind, the store's own text (no application prefix).
ErrorDto background_error(const domain::BackgroundTaskPortError& e);

// A project's background tasks as both doors list them: the agent's open
// tasks (when one is named) and every undelivered completion, once each,
// oldest first, equal times in id order.
std::expected<std::vector<BackgroundTaskDto>, ErrorDto> background_task_list_dto(
    domain::BackgroundTaskStore& store, const domain::ProjectId& project,
    const std::optional<domain::AgentId>& agent);

}  // namespace kavo::backend::dto
