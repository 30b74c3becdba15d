#include "desktop/bodies.hpp"

#include <algorithm>
#include <tuple>

#include "backend/dto/window.hpp"
#include "backend/dto/workspace.hpp"
#include "backend/dto/workspace_conversion.hpp"
#include "backend/dto/workspace_requests.hpp"
#include "base/invariant.hpp"
#include "desktop/windows.hpp"
#include "domain/ports/background_task_store.hpp"
#include "domain/ports/conversation_archive.hpp"
#include "json/json.hpp"

namespace kavo::desktop {

namespace dto = backend::dto;
using ipc::BodyResult;
using ipc::Call;

namespace {

// An optional record argument as the router read it; absent, the record's
// defaults.
template <class T>
std::optional<T> optional_record_arg(Call& call, std::size_t i) {
  auto* record = std::get_if<ipc::RecordArg>(&call.args[i]);
  if (record == nullptr) return std::nullopt;
  T* read = record->get<T>();
  KAVO_INVARIANT(read != nullptr, "a body takes a record its row does not read");
  return std::move(*read);
}

dto::ErrorDto internal_window_error(const ShellError& e) { return {"INTERNAL", e.message()}; }

BodyResult pairing_code(Call& call) {
  auto code = call.state->embedded_server->generate_pairing_code();
  if (!code) return std::unexpected(code.error());
  return json::write_compact(*code);
}

}  // namespace

void register_shell_bodies(ipc::Router& router, std::shared_ptr<WindowShell> shell,
                           std::shared_ptr<AppState> state) {
  router.set_body("embedded_server_generate_pairing_code", pairing_code);
  router.set_body("create_pairing_code", pairing_code);

  router.set_body("health", [](Call& call) -> BodyResult {
    const auto request =
        optional_record_arg<dto::HealthRequestDto>(call, 0).value_or(dto::HealthRequestDto{});
    auto out = call.state->backend->health(request.note);
    if (!out) return std::unexpected(dto::ErrorDto::from(out.error()));
    return json::write_compact(dto::health_response_dto(std::move(*out)));
  });

  router.set_body("get_focused_project", [](Call& call) -> BodyResult {
    return json::write_compact(call.state->get_focused_project());
  });

  router.set_body("set_focused_project", [shell](Call& call) -> BodyResult {
    const std::optional<dto::FocusedProjectDto> project =
        optional_record_arg<dto::FocusedProjectDto>(call, 0);
    call.state->set_focused_project(project);
    (void)shell->emit_all(kFocusedProjectChanged,
                          json::write_compact(dto::FocusedProjectChangedEventDto{project}));
    return std::string("null");
  });

  router.set_body("get_app_exit_work_guard_state", [](Call& call) -> BodyResult {
    auto guard = app_exit_work_guard_state(call.state.get());
    if (!guard) return std::unexpected(dto::ErrorDto::from(guard.error()));
    return json::write_compact(guard_to_dto(*guard));
  });

  // Runs as a task: the shutdown without a main window runs right here.
  std::weak_ptr<AppState> weak_state = state;
  router.set_body("confirm_app_exit", [shell, weak_state](Call&) -> BodyResult {
    exit_guard_confirmed().store(true);
    if (shell->has_window(kMainLabel)) {
      if (auto closing = shell->request_close(kMainLabel); !closing)
        return std::unexpected(
            dto::ErrorDto{"INTERNAL", "failed to close main window: " + closing.error().message()});
      return std::string("null");
    }
    shutdown_app_after_confirm(*shell, weak_state.lock(), nullptr);
    shell->quit();
    return std::string("null");
  });

  router.set_body("open_view_window", [shell](Call& call) -> BodyResult {
    auto panel = ViewPanel::parse(std::get<std::string>(call.args[0]));
    if (!panel) return std::unexpected(panel.error());
    const std::string label = panel->label();
    if (shell->has_window(label)) {
      if (auto shown = shell->show(label); !shown)
        return std::unexpected(internal_window_error(shown.error()));
      if (auto focused = shell->focus(label); !focused)
        return std::unexpected(internal_window_error(focused.error()));
      emit_view_window_lifecycle(*shell, "focused", *panel, label);
      return json::write_compact(dto::OpenViewWindowResponseDto{label, panel->page(), true});
    }
    if (auto built = build_view_window(*shell, *panel); !built)
      return std::unexpected(internal_window_error(built.error()));
    emit_view_window_lifecycle(*shell, "opened", *panel, label);
    return json::write_compact(dto::OpenViewWindowResponseDto{label, panel->page(), false});
  });

  router.set_body("close_view_window", [shell](Call& call) -> BodyResult {
    auto panel = ViewPanel::parse(std::get<std::string>(call.args[0]));
    if (!panel) return std::unexpected(panel.error());
    const std::string label = panel->label();
    if (!shell->has_window(label))
      return json::write_compact(dto::CloseViewWindowResponseDto{label, false});
    if (auto closing = shell->request_close(label); !closing)
      return std::unexpected(internal_window_error(closing.error()));
    // Closed only once it is gone: a close handler may keep it.
    return json::write_compact(dto::CloseViewWindowResponseDto{label, !shell->has_window(label)});
  });

  router.set_body("list_open_view_windows", [shell](Call&) -> BodyResult {
    std::vector<ViewWindowSnapshot> out;
    for (const std::string& label : shell->window_labels())
      if (auto panel = persisted_view_identity_from_label(label)) {
        auto flags = shell->flags(label);
        out.push_back({std::string(panel->name()), label, flags ? flags->visible : true});
      }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      return std::tie(a.panel, a.label) < std::tie(b.panel, b.label);
    });
    return json::write_compact(out);
  });
}

}  // namespace kavo::desktop
