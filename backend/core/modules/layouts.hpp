// A project's layout tabs: their list, each one's tree and its edits,
// their creation, renaming, removal and the active one; and the move of a
// workspace tab into a window of its own (the window itself is the
// shell's).
#pragma once

#include <memory>

#include "backend/core/modules/shared.hpp"

namespace kavo::application {
class CreateLayout;
class DeleteLayout;
class ListLayouts;
class LoadLayout;
class MoveTabToNewWindow;
class MutateLayout;
class RenameLayout;
class SetActiveLayout;
}  // namespace kavo::application

namespace kavo::backend::core {

struct LayoutsModule {
  explicit LayoutsModule(const SharedPorts& ports);

  std::shared_ptr<application::ListLayouts> list_layouts;
  std::shared_ptr<application::LoadLayout> load_layout;
  std::shared_ptr<application::MutateLayout> mutate_layout;
  std::shared_ptr<application::CreateLayout> create_layout;
  std::shared_ptr<application::RenameLayout> rename_layout;
  std::shared_ptr<application::DeleteLayout> delete_layout;
  std::shared_ptr<application::SetActiveLayout> set_active_layout;
  std::shared_ptr<application::MoveTabToNewWindow> move_tab;
};

}  // namespace kavo::backend::core
