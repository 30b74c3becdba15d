// The move of a workspace tab into a window of its own, which the window's
// shell builds; the layout commands themselves are defined for the doors
// (backend/commands/layouts.hpp).
#include "backend/core/modules/layouts.hpp"

#include <fmt/core.h>

#include "application/window/move_tab.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/dto/ids.hpp"
#include "backend/dto/workspace.hpp"
#include "desktop/commands/bodies.hpp"
#include "desktop/commands/common.hpp"

namespace kavo::desktop::commands {

namespace {

BodyResult move_tab_to_new_window(Call& call) {
  const domain::TabId tab = KAVO_TRY(dto::parse_tab_id(text_arg(call, 0)));
  auto out = core_of(call).layouts->move_tab->execute(tab);
  if (!out) return fail(out.error());
  const std::string label = fmt::format("win-{}", out->window_id);
  if (auto built = door_of(call).shell->create_window({label, "index.html", "Kavo", 1280, 800});
      !built)
    return std::unexpected(dto::ErrorDto{"INTERNAL", built.error().message()});
  return answer(dto::MoveTabResultDto{out->window_id});
}

}  // namespace

void register_layout_bodies(ipc::Router& router) {
  router.set_body("move_tab_to_new_window", move_tab_to_new_window);
}

}  // namespace kavo::desktop::commands
