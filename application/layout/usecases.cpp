#include "application/layout/usecases.hpp"

#include <fmt/core.h>

#include "application/layout/store.hpp"
#include "base/overloaded.hpp"
#include "domain/events.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/project.hpp"

namespace kavo::application {

using domain::layout::LayoutTree;

namespace {

AppError from_layout_error(const domain::layout::LayoutError& e) {
  if (const auto* nf = std::get_if<domain::layout::LayoutError::NodeNotFound>(&e.value))
    return AppError::NotFound{fmt::format("layout node {}", nf->node)};
  return AppError::Invalid{e.message()};
}

}  // namespace

AppResult<LayoutTree> LayoutOperation::apply(const LayoutTree& tree) const {
  using domain::layout::LeafCell;
  auto result = std::visit(
      Overloaded{
          [&](const Split& op) {
            LeafCell leaf;
            leaf.id = op.new_leaf;
            return tree.split(op.target, op.direction, std::move(leaf), op.container);
          },
          [&](const Merge& op) { return tree.merge(op.container, op.keep_index); },
          [&](const Resize& op) { return tree.resize(op.container, op.weights); },
          [&](const MoveSession& op) { return tree.move_session(op.from, op.to); },
          [&](const SetSession& op) { return tree.set_session(op.target, op.session); },
          [&](const SetCellAgent& op) { return tree.set_cell_agent(op.target, op.agent); },
          [&](const SetCellConversation& op) {
            return tree.set_cell_conversation(op.target, op.conversation_id);
          },
      },
      value);
  if (!result) return std::unexpected(from_layout_error(result.error()));
  return std::move(*result);
}

AppResult<LayoutTree> LoadLayout::execute(domain::ProjectId project_id,
                                          std::optional<domain::LayoutId> layout) {
  const domain::Project project = KAVO_TRY(ports_.projects->load_project(project_id));
  const LayoutsDoc doc = KAVO_TRY(resolve_doc(*ports_.fs, project));
  return doc.find(doc.resolve_existing_id(layout))->tree;
}

AppResult<LayoutTree> MutateLayout::execute(const MutateLayoutInput& input) {
  const domain::Project project = KAVO_TRY(ports_.projects->load_project(input.project_id));
  LayoutTree changed;
  KAVO_TRY(update_doc(*ports_.fs, project, [&](LayoutsDoc& doc) -> AppResult<void> {
    NamedLayout* chosen = doc.find_mut(doc.resolve_existing_id(input.layout_id));
    changed = KAVO_TRY(input.operation.apply(chosen->tree));
    chosen->tree = changed;
    return {};
  }));
  ports_.events->publish(domain::DomainEvent::LayoutChanged{input.project_id});
  return changed;
}

}  // namespace kavo::application
