// A project's layout tabs: their list, each one's tree and its edits, and
// their creation, renaming, removal and the active one. Only the window
// arranges them; moving a tab into a window of its own needs the window's
// shell and stays with the window.
#pragma once

#include <optional>
#include <string>

#include "backend/commands/command.hpp"
#include "backend/commands/project.hpp"
#include "backend/dto/workspace.hpp"
#include "backend/dto/workspace_requests.hpp"
#include "domain/layout/tree.hpp"

namespace kavo::backend::commands {

// A project's layout: the one named, or its active one when left out.
struct LayoutRequest {
  std::string project_id;
  std::optional<std::string> layout_id;
  static constexpr auto named_args() {
    return std::tuple{named("projectId", &LayoutRequest::project_id),
                      named("layoutId", &LayoutRequest::layout_id)};
  }
};

struct MutateLayoutRequest {
  std::string project_id;
  std::optional<std::string> layout_id;
  dto::LayoutOperationDto operation;
  static constexpr auto named_args() {
    return std::tuple{named("projectId", &MutateLayoutRequest::project_id),
                      named("layoutId", &MutateLayoutRequest::layout_id),
                      named("operation", &MutateLayoutRequest::operation)};
  }
};

extern const Command<ProjectRequest, dto::ListLayoutsDto> kListLayouts;
extern const Command<LayoutRequest, domain::layout::LayoutTree> kLoadLayout;
// The tree after the edit.
extern const Command<MutateLayoutRequest, domain::layout::LayoutTree> kMutateLayout;
extern const Command<dto::CreateLayoutRequestDto, dto::CreateLayoutResultDto> kCreateLayout;
extern const Command<dto::RenameLayoutRequestDto, Nothing> kRenameLayout;
extern const Command<dto::DeleteLayoutRequestDto, dto::DeleteLayoutResultDto> kDeleteLayout;
extern const Command<dto::SetActiveLayoutRequestDto, dto::SetActiveLayoutResultDto>
    kSetActiveLayout;

template <class F>
void for_each_layout_command(F&& f) {
  f(kListLayouts);
  f(kLoadLayout);
  f(kMutateLayout);
  f(kCreateLayout);
  f(kRenameLayout);
  f(kDeleteLayout);
  f(kSetActiveLayout);
}

}  // namespace kavo::backend::commands
