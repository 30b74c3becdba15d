#include "application/window/move_tab.hpp"

#include <fmt/core.h>

#include <mutex>

#include "domain/ports/id_generator.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/work/background_task.hpp"
#include "domain/work/issue.hpp"

namespace kavo::application {

namespace {

// The workspace is one document per process.
std::mutex workspace_lock;

}  // namespace

AppResult<MoveTabToNewWindowOutput> MoveTabToNewWindow::execute(domain::TabId tab) {
  std::lock_guard lock(workspace_lock);
  const domain::layout::Workspace current = KAVO_TRY(ports_.store->load_workspace());
  const auto window = domain::WindowId::from_uuid(ports_.ids->new_uuid());
  auto moved = current.move_tab_to_new_window(tab, window);
  if (!moved) {
    if (const auto* nf =
            std::get_if<domain::layout::LayoutError::TabNotFound>(&moved.error().value))
      return std::unexpected(AppError::NotFound{fmt::format("tab {}", nf->tab)});
    return std::unexpected(AppError::Invalid{moved.error().message()});
  }
  KAVO_TRY(ports_.store->save_workspace(*moved));
  return MoveTabToNewWindowOutput{std::move(*moved), window};
}

}  // namespace kavo::application
