#include "backend/commands/layouts.hpp"

#include "application/layout/management.hpp"
#include "application/layout/store.hpp"
#include "application/layout/usecases.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/layouts.hpp"

namespace kavo::backend::commands {


namespace {

dto::DtoResult<std::optional<domain::LayoutId>> optional_layout(
    const std::optional<std::string>& text) {
  if (!text) return std::optional<domain::LayoutId>();
  return std::optional<domain::LayoutId>(KAVO_TRY(dto::parse_layout_id(*text)));
}

}  // namespace

constinit const Command<ProjectRequest, dto::ListLayoutsDto> kListLayouts{
    "list_layouts", Doors::WindowOnly,
    [](const BackendCore& core, ProjectRequest r) -> dto::DtoResult<dto::ListLayoutsDto> {
      const domain::ProjectId project = KAVO_TRY(dto::parse_project_id(r.project_id));
      auto out = KAVO_TRY(core.layouts->list_layouts->execute(project));
      dto::ListLayoutsDto result{{}, out.active_id};
      for (const auto& info : out.layouts)
        result.layouts.push_back({info.id, info.name, info.kind});
      return result;
    }};

constinit const Command<LayoutRequest, domain::layout::LayoutTree> kLoadLayout{
    "load_layout", Doors::WindowOnly,
    [](const BackendCore& core, LayoutRequest r) -> dto::DtoResult<domain::layout::LayoutTree> {
      const domain::ProjectId project = KAVO_TRY(dto::parse_project_id(r.project_id));
      const auto layout = KAVO_TRY(optional_layout(r.layout_id));
      return KAVO_TRY(core.layouts->load_layout->execute(project, layout));
    }};

constinit const Command<MutateLayoutRequest, domain::layout::LayoutTree> kMutateLayout{
    "mutate_layout", Doors::WindowOnly,
    [](const BackendCore& core,
       MutateLayoutRequest r) -> dto::DtoResult<domain::layout::LayoutTree> {
      const domain::ProjectId project = KAVO_TRY(dto::parse_project_id(r.project_id));
      const auto layout = KAVO_TRY(optional_layout(r.layout_id));
      auto operation = KAVO_TRY(r.operation.into_operation());
      return KAVO_TRY(
          core.layouts->mutate_layout->execute({project, layout, std::move(operation)}));
    }};

constinit const Command<dto::CreateLayoutRequestDto, dto::CreateLayoutResultDto> kCreateLayout{
    "create_layout", Doors::WindowOnly,
    [](const BackendCore& core,
       dto::CreateLayoutRequestDto r) -> dto::DtoResult<dto::CreateLayoutResultDto> {
      const domain::ProjectId project = KAVO_TRY(dto::parse_project_id(r.project_id));
      const application::LayoutKind kind = KAVO_TRY(r.parse_kind());
      auto out = KAVO_TRY(core.layouts->create_layout->execute({project, r.name, kind}));
      return dto::CreateLayoutResultDto{out.layout_id};
    }};

constinit const Command<dto::RenameLayoutRequestDto, Nothing> kRenameLayout{
    "rename_layout", Doors::WindowOnly,
    [](const BackendCore& core, dto::RenameLayoutRequestDto r) -> dto::DtoResult<Nothing> {
      const domain::ProjectId project = KAVO_TRY(dto::parse_project_id(r.project_id));
      const domain::LayoutId layout = KAVO_TRY(dto::parse_layout_id(r.layout_id));
      KAVO_TRY(core.layouts->rename_layout->execute(project, layout, r.name));
      return Nothing{};
    }};

constinit const Command<dto::DeleteLayoutRequestDto, dto::DeleteLayoutResultDto> kDeleteLayout{
    "delete_layout", Doors::WindowOnly,
    [](const BackendCore& core,
       dto::DeleteLayoutRequestDto r) -> dto::DtoResult<dto::DeleteLayoutResultDto> {
      const domain::ProjectId project = KAVO_TRY(dto::parse_project_id(r.project_id));
      const domain::LayoutId layout = KAVO_TRY(dto::parse_layout_id(r.layout_id));
      auto out = KAVO_TRY(core.layouts->delete_layout->execute(project, layout));
      return dto::DeleteLayoutResultDto{out.active_id};
    }};

constinit const Command<dto::SetActiveLayoutRequestDto, dto::SetActiveLayoutResultDto>
    kSetActiveLayout{
        "set_active_layout", Doors::WindowOnly,
        [](const BackendCore& core,
           dto::SetActiveLayoutRequestDto r) -> dto::DtoResult<dto::SetActiveLayoutResultDto> {
          const domain::ProjectId project = KAVO_TRY(dto::parse_project_id(r.project_id));
          const domain::LayoutId layout = KAVO_TRY(dto::parse_layout_id(r.layout_id));
          auto out = KAVO_TRY(core.layouts->set_active_layout->execute(project, layout));
          return dto::SetActiveLayoutResultDto{out.active_id};
        }};

}  // namespace kavo::backend::commands
