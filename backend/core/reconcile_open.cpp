#include "backend/core/reconcile_open.hpp"

#include <unordered_map>

#include "application/layout/store.hpp"
#include "domain/ports/clock.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/work/live_state.hpp"

namespace kavo::backend::core {

using application::AppError;
using application::AppResult;

namespace {

// An agent runs in one cell: of the cells that hold it, the one left live
// (a conversation or the running mark), else the first, keeps it; the
// others are emptied.
domain::layout::LayoutTree one_cell_per_agent(domain::layout::LayoutTree tree) {
  const auto live = [&tree](domain::NodeId node) {
    const domain::layout::LeafCell* leaf = tree.leaf(node);
    return leaf != nullptr && (leaf->conversation_id || leaf->agent_was_running);
  };
  std::unordered_map<domain::AgentId, domain::NodeId> keeper;
  for (const auto& [node, agent] : tree.agent_leaves()) {
    auto [kept, first] = keeper.try_emplace(agent, node);
    if (!first && !live(kept->second) && live(node)) kept->second = node;
  }
  for (const auto& [node, agent] : tree.agent_leaves())
    if (keeper.at(agent) != node)
      if (auto emptied = tree.set_cell_agent(node, std::nullopt)) tree = std::move(*emptied);
  return tree;
}

}  // namespace

AppResult<void> ReconcileLayouts::execute(domain::ProjectId id) {
  const domain::Project project = KAVO_TRY(projects_->load_project(id));
  KAVO_TRY(application::update_doc_if(
      *fs_, project, [](application::LayoutsDoc& doc) -> AppResult<bool> {
        bool changed = false;
        for (auto& layout : doc.layouts) {
          auto reconciled = one_cell_per_agent(layout.tree.reconcile_duplicate_agents());
          if (reconciled == layout.tree) continue;
          layout.tree = std::move(reconciled);
          changed = true;
        }
        return changed;
      }));
  return {};
}

AppResult<void> AppReconcileLiveState::execute(domain::ProjectId id) {
  const domain::Project project = KAVO_TRY(projects_->load_project(id));
  auto store = store_for_(project.root.text());
  const domain::LiveState state = KAVO_TRY(store->load());
  const std::int64_t now = clock_->now_millis();
  const auto at = now < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(now);
  const auto replacements = state.reconcile_orphans(
      [&](const domain::AgentId& agent) { return live_->is_agent_live(id, agent); }, at);
  for (const auto& entry : replacements) KAVO_TRY(store->upsert(entry));
  return {};
}

}  // namespace kavo::backend::core
