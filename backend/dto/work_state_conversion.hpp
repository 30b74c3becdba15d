// The wire form of a project's work state: every list and its order kept,
// identifiers as lower-case hyphenated text, enumerations as their wire
// names.
#pragma once

#include "application/workstate/project.hpp"
#include "backend/dto/work_state.hpp"

namespace kavo::backend::dto {

ProjectWorkStateDto work_state_dto(const application::ProjectWorkState& state);

}  // namespace kavo::backend::dto
