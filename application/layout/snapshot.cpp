#include "application/layout/snapshot.hpp"

#include "application/layout/store.hpp"
#include "application/terminal/registry.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/project.hpp"

namespace kavo::application {

AppResult<SnapshotCounts> SnapshotRunningAgents::execute(domain::ProjectId project_id) {
  const domain::Project project = KAVO_TRY(ports_.projects->load_project(project_id));
  SnapshotCounts counts;
  KAVO_TRY(update_doc_if(*ports_.fs, project, [&](LayoutsDoc& doc) -> AppResult<bool> {
    counts = {};
    bool seen = false;
    for (auto& layout : doc.layouts) {
      const auto cells = layout.tree.agent_leaves();
      if (!cells.empty()) seen = true;
      for (const auto& [leaf, agent] : cells) {
        const bool running = ports_.live->is_node_live(leaf);
        ++(running ? counts.running : counts.not_running);
        auto next = layout.tree.set_agent_running(leaf, running);
        if (!next) return std::unexpected(AppError::Invalid{next.error().message()});
        layout.tree = std::move(*next);
      }
    }
    return seen;
  }));
  return counts;
}

}  // namespace kavo::application
