#include "application/layout/management.hpp"

#include <fmt/core.h>

#include "domain/events.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/id_generator.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/project.hpp"
#include "domain/validation.hpp"

namespace kavo::application {

namespace {

AppResult<std::string> layout_name(std::string_view name) {
  std::string_view trimmed = domain::validation::trim_white_space(name);
  if (trimmed.empty()) return std::unexpected(AppError::Invalid{"layout name is empty"});
  return std::string(trimmed);
}

AppError unknown_layout(domain::LayoutId id) {
  return AppError::NotFound{fmt::format("layout {}", id)};
}

}  // namespace

AppResult<ListLayoutsOutput> ListLayouts::execute(domain::ProjectId project_id) {
  const domain::Project project = KAVO_TRY(ports_.projects->load_project(project_id));
  const LayoutsDoc doc = KAVO_TRY(resolve_doc(*ports_.fs, project));
  ListLayoutsOutput out;
  out.active_id = doc.active_id;
  for (const auto& l : doc.layouts) out.layouts.push_back(LayoutInfo{l.id, l.name, l.kind});
  return out;
}

AppResult<CreateLayoutOutput> CreateLayout::execute(const CreateLayoutInput& input) {
  std::string name = KAVO_TRY(layout_name(input.name));
  const domain::Project project = KAVO_TRY(ports_.projects->load_project(input.project_id));
  domain::LayoutId id;
  KAVO_TRY(update_doc(*ports_.fs, project, [&](LayoutsDoc& doc) -> AppResult<void> {
    id = domain::LayoutId::from_uuid(ports_.ids->new_uuid());
    doc.layouts.push_back(NamedLayout{id, std::move(name), input.kind, default_tree()});
    doc.active_id = id;
    return {};
  }));
  ports_.events->publish(domain::DomainEvent::LayoutChanged{input.project_id});
  return CreateLayoutOutput{id};
}

AppResult<void> RenameLayout::execute(domain::ProjectId project_id, domain::LayoutId layout,
                                      std::string name) {
  std::string trimmed = KAVO_TRY(layout_name(name));
  const domain::Project project = KAVO_TRY(ports_.projects->load_project(project_id));
  KAVO_TRY(update_doc(*ports_.fs, project, [&](LayoutsDoc& doc) -> AppResult<void> {
    NamedLayout* found = doc.find_mut(layout);
    if (!found) return std::unexpected(unknown_layout(layout));
    found->name = std::move(trimmed);
    return {};
  }));
  ports_.events->publish(domain::DomainEvent::LayoutChanged{project_id});
  return {};
}

AppResult<DeleteLayoutOutput> DeleteLayout::execute(domain::ProjectId project_id,
                                                    domain::LayoutId layout) {
  const domain::Project project = KAVO_TRY(ports_.projects->load_project(project_id));
  domain::LayoutId active;
  KAVO_TRY(update_doc(*ports_.fs, project, [&](LayoutsDoc& doc) -> AppResult<void> {
    if (doc.layouts.size() < 2)
      return std::unexpected(AppError::Invalid{"cannot delete the last layout"});
    if (!doc.find(layout)) return std::unexpected(unknown_layout(layout));
    auto kept = doc.layouts;
    std::erase_if(kept, [&](const NamedLayout& l) { return l.id == layout; });
    // Several layouts sharing the id (a hand-edited file) may be all there is.
    if (kept.empty()) return std::unexpected(AppError::Invalid{"cannot delete the last layout"});
    doc.layouts = std::move(kept);
    if (doc.active_id == layout) doc.active_id = doc.layouts.front().id;
    active = doc.active_id;
    return {};
  }));
  ports_.events->publish(domain::DomainEvent::LayoutChanged{project_id});
  return DeleteLayoutOutput{active};
}

AppResult<SetActiveLayoutOutput> SetActiveLayout::execute(domain::ProjectId project_id,
                                                          domain::LayoutId layout) {
  const domain::Project project = KAVO_TRY(ports_.projects->load_project(project_id));
  domain::LayoutId active;
  KAVO_TRY(update_doc(*ports_.fs, project, [&](LayoutsDoc& doc) -> AppResult<void> {
    doc.active_id = doc.resolve_existing_id(layout);
    active = doc.active_id;
    return {};
  }));
  ports_.events->publish(domain::DomainEvent::LayoutChanged{project_id});
  return SetActiveLayoutOutput{active};
}

}  // namespace kavo::application
