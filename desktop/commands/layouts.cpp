// The layout tabs of a project and the move of a workspace tab into a
// window of its own.
#include <fmt/core.h>

#include "application/layout/store.hpp"
#include "backend/dto/workspace.hpp"
#include "backend/dto/workspace_requests.hpp"
#include "desktop/commands/bodies.hpp"
#include "desktop/commands/common.hpp"
#include "desktop/commands/records.hpp"

namespace kavo::desktop::commands {

namespace {

dto::DtoResult<std::optional<domain::LayoutId>> optional_layout(const Call& call, std::size_t i) {
  const auto text = optional_text_arg(call, i);
  if (!text) return std::optional<domain::LayoutId>();
  return std::optional<domain::LayoutId>(KAVO_TRY(dto::parse_layout_id(*text)));
}

BodyResult list_layouts(Call& call) {
  const domain::ProjectId project = KAVO_TRY(dto::parse_project_id(text_arg(call, 0)));
  auto out = workspace_of(call).list_layouts.execute(project);
  if (!out) return fail(out.error());
  dto::ListLayoutsDto result{{}, out->active_id};
  for (const auto& info : out->layouts) result.layouts.push_back({info.id, info.name, info.kind});
  return answer(result);
}

BodyResult load_layout(Call& call) {
  const domain::ProjectId project = KAVO_TRY(dto::parse_project_id(text_arg(call, 0)));
  const auto layout = KAVO_TRY(optional_layout(call, 1));
  auto tree = workspace_of(call).load_layout.execute(project, layout);
  if (!tree) return fail(tree.error());
  return answer(*tree);
}

BodyResult mutate_layout(Call& call) {
  const domain::ProjectId project = KAVO_TRY(dto::parse_project_id(text_arg(call, 0)));
  const auto layout = KAVO_TRY(optional_layout(call, 1));
  const auto operation_dto = KAVO_TRY(record_arg<dto::LayoutOperationDto>(call, 2));
  auto operation = KAVO_TRY(operation_dto.into_operation());
  auto tree = workspace_of(call).mutate_layout.execute({project, layout, std::move(operation)});
  if (!tree) return fail(tree.error());
  return answer(*tree);
}

BodyResult create_layout(Call& call) {
  const auto request = KAVO_TRY(record_arg<CreateLayoutRequestDto>(call, 0));
  const domain::ProjectId project = KAVO_TRY(dto::parse_project_id(request.project_id));
  const application::LayoutKind kind = KAVO_TRY(request.parse_kind());
  auto out = workspace_of(call).create_layout.execute({project, request.name, kind});
  if (!out) return fail(out.error());
  return answer(dto::CreateLayoutResultDto{out->layout_id});
}

BodyResult rename_layout(Call& call) {
  const auto request = KAVO_TRY(record_arg<dto::RenameLayoutRequestDto>(call, 0));
  const domain::ProjectId project = KAVO_TRY(dto::parse_project_id(request.project_id));
  const domain::LayoutId layout = KAVO_TRY(dto::parse_layout_id(request.layout_id));
  if (auto r = workspace_of(call).rename_layout.execute(project, layout, request.name); !r)
    return fail(r.error());
  return answer_null();
}

BodyResult delete_layout(Call& call) {
  const auto request = KAVO_TRY(record_arg<dto::DeleteLayoutRequestDto>(call, 0));
  const domain::ProjectId project = KAVO_TRY(dto::parse_project_id(request.project_id));
  const domain::LayoutId layout = KAVO_TRY(dto::parse_layout_id(request.layout_id));
  auto out = workspace_of(call).delete_layout.execute(project, layout);
  if (!out) return fail(out.error());
  return answer(dto::DeleteLayoutResultDto{out->active_id});
}

BodyResult set_active_layout(Call& call) {
  const auto request = KAVO_TRY(record_arg<dto::SetActiveLayoutRequestDto>(call, 0));
  const domain::ProjectId project = KAVO_TRY(dto::parse_project_id(request.project_id));
  const domain::LayoutId layout = KAVO_TRY(dto::parse_layout_id(request.layout_id));
  auto out = workspace_of(call).set_active_layout.execute(project, layout);
  if (!out) return fail(out.error());
  return answer(dto::SetActiveLayoutResultDto{out->active_id});
}

BodyResult move_tab_to_new_window(Call& call) {
  const domain::TabId tab = KAVO_TRY(parse_tab_id(text_arg(call, 0)));
  Workspace& ws = workspace_of(call);
  auto out = ws.move_tab.execute(tab);
  if (!out) return fail(out.error());
  const std::string label = fmt::format("win-{}", out->window_id);
  if (auto built = ws.shell->create_window({label, "index.html", "Kavo", 1280, 800}); !built)
    return std::unexpected(dto::ErrorDto{"INTERNAL", built.error().message()});
  return answer(dto::MoveTabResultDto{out->window_id});
}

}  // namespace

void register_layout_bodies(ipc::Router& router) {
  router.set_body("list_layouts", list_layouts);
  router.set_body("load_layout", load_layout);
  router.set_body("mutate_layout", mutate_layout);
  router.set_body("create_layout", create_layout);
  router.set_body("rename_layout", rename_layout);
  router.set_body("delete_layout", delete_layout);
  router.set_body("set_active_layout", set_active_layout);
  router.set_body("move_tab_to_new_window", move_tab_to_new_window);
}

}  // namespace kavo::desktop::commands
