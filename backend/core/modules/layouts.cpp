#include "backend/core/modules/layouts.hpp"

#include "application/layout/management.hpp"
#include "application/layout/usecases.hpp"
#include "application/window/move_tab.hpp"

namespace kavo::backend::core {

LayoutsModule::LayoutsModule(const SharedPorts& p)
    : list_layouts(std::make_shared<application::ListLayouts>(
          application::ListLayoutsPorts{p.project_store, p.fs})),
      load_layout(std::make_shared<application::LoadLayout>(
          application::LoadLayoutPorts{p.project_store, p.fs})),
      mutate_layout(std::make_shared<application::MutateLayout>(
          application::MutateLayoutPorts{p.project_store, p.fs, p.event_bus})),
      create_layout(std::make_shared<application::CreateLayout>(
          application::CreateLayoutPorts{p.project_store, p.fs, p.ids, p.event_bus})),
      rename_layout(std::make_shared<application::RenameLayout>(
          application::RenameLayoutPorts{p.project_store, p.fs, p.event_bus})),
      delete_layout(std::make_shared<application::DeleteLayout>(
          application::DeleteLayoutPorts{p.project_store, p.fs, p.event_bus})),
      set_active_layout(std::make_shared<application::SetActiveLayout>(
          application::SetActiveLayoutPorts{p.project_store, p.fs, p.event_bus})),
      move_tab(std::make_shared<application::MoveTabToNewWindow>(
          application::MoveTabToNewWindowPorts{p.project_store, p.ids})) {}

}  // namespace kavo::backend::core
