// The window's table, assembled once: the rows of the window's own bodies,
// stated here beside their registration, then a row for each command
// defined for both doors, derived from its definition.
#include <algorithm>
#include <array>
#include <utility>

#include "backend/dto/agent_requests.hpp"
#include "backend/dto/agents.hpp"
#include "backend/dto/chat.hpp"
#include "backend/dto/model_server.hpp"
#include "backend/dto/profile_requests.hpp"
#include "backend/dto/window.hpp"
#include "backend/dto/work_state.hpp"
#include "backend/dto/workspace.hpp"
#include "backend/dto/workspace_requests.hpp"
#include "base/invariant.hpp"
#include "desktop/app_state.hpp"
#include "desktop/commands/defined.hpp"
#include "backend/dto/embedded_server.hpp"
#include "desktop/exposure_settings.hpp"
#include "desktop/ipc/command_table.hpp"
#include "desktop/view_panel.hpp"

namespace kavo::desktop::ipc {

namespace dto = backend::dto;

namespace {

CommandSpec no_state(CommandSpec c) {
  c.takes_state = false;
  return c;
}

CommandSpec with_app(CommandSpec c) {
  c.takes_app = true;
  return c;
}

template <class A>
CommandSpec answers(CommandSpec c) {
  c.answer = &describe_as<A>;
  return c;
}

std::string describe_null(json::Describer&) { return "null"; }

CommandSpec answers_null(CommandSpec c) {
  c.answer = &describe_null;
  return c;
}

// The defined commands whose bodies run on the event-loop thread; the
// others run as tasks.
constexpr std::array<std::string_view, 1> kSyncDefined{"list_live_agents"};

// The defined commands whose request record the page sends under another
// key than `request`.
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kRecordKeys{
    {{"plugin_review_package", "input"}}};

// The defined row of that name.
CommandSpec& defined_row(std::vector<CommandSpec>& rows, std::size_t own, std::string_view name) {
  auto it = std::find_if(rows.begin() + static_cast<std::ptrdiff_t>(own), rows.end(),
                         [&](const CommandSpec& c) { return c.name == name; });
  KAVO_INVARIANT(it != rows.end(), "the window states how to serve a command that is not defined");
  return *it;
}

std::vector<CommandSpec> window_rows() {
  constexpr Mode Sync = Mode::Sync;
  constexpr Mode Async = Mode::Async;
  std::vector<CommandSpec> rows{
      // The shell: the focused project, the probe, the exit and view windows.
      answers<std::optional<dto::FocusedProjectDto>>({"get_focused_project", {}, Async}),
      answers<dto::HealthResponseDto>(
          {"health", {optional_record<dto::HealthRequestDto>("request")}, Sync}),
      answers_null(with_app(
          {"set_focused_project", {optional_record<dto::FocusedProjectDto>("project")}, Async})),
      answers<dto::AppExitWorkGuardStateDto>(
          with_app({"get_app_exit_work_guard_state", {}, Async})),
      answers_null(with_app(no_state({"confirm_app_exit", {}, Async}))),
      answers<dto::CloseViewWindowResponseDto>(
          with_app(no_state({"close_view_window", {text("panel")}, Async}))),
      answers<std::vector<ViewWindowSnapshot>>(
          with_app(no_state({"list_open_view_windows", {}, Sync}))),
      answers<dto::OpenViewWindowResponseDto>(
          with_app(no_state({"open_view_window", {text("panel")}, Async}))),
      answers<dto::PairingCodeDto>({"embedded_server_generate_pairing_code", {}, Sync}),
      answers<dto::PairingCodeDto>({"create_pairing_code", {}, Sync}),
      // A layout tab moved into a window of its own.
      answers<dto::MoveTabResultDto>(with_app({"move_tab_to_new_window", {text("tabId")}, Async})),
      // Terminals and agent chats.
      answers<dto::CloseTerminalResultDto>({"close_terminal", {text("sessionId")}, Async}),
      answers<dto::TerminalSessionDto>(
          {"open_terminal",
           {record<dto::OpenTerminalRequestDto>("request"), channel("onOutput")},
           Async}),
      answers<dto::ReattachResultDto>(
          {"reattach_terminal", {text("sessionId"), channel("onOutput")}, Sync}),
      answers_null(
          {"resize_terminal", {record<dto::ResizeTerminalRequestDto>("request")}, Sync}),
      answers_null(
          {"write_terminal", {record<dto::WriteTerminalRequestDto>("request")}, Sync}),
      answers_null(
          {"agent_send", {text("sessionId"), text("prompt"), channel("onReply")}, Async}),
      answers_null({"close_agent_session", {text("sessionId")}, Async}),
      answers<dto::ReattachChatDto>(
          {"reattach_agent_chat", {text("sessionId"), channel("onReply")}, Sync}),
      // Launches, live agents, delivery and resume.
      answers<dto::TerminalSessionDto>(
          {"launch_agent",
           {record<dto::LaunchAgentRequestDto>("request"), channel("onOutput")},
           Async}),
      answers<dto::StopLiveAgentResponseDto>(
          {"stop_live_agent", {record<dto::StopLiveAgentRequestDto>("request")}, Async}),
      answers_null({"delegation_delivered",
                    {record<dto::DeliveredDelegationRequestDto>("request")},
                    Async}),
      answers_null(
          {"interrupt_agent", {record<dto::InterruptAgentRequestDto>("request")}, Async}),
      answers_null(
          {"set_front_attached", {record<dto::FrontAttachedRequestDto>("request")}, Async}),
      answers<bool>({"cancel_resume", {text("agentId")}, Async}),
      answers_null({"set_resume_at", {text("agentId"), integer("resetsAtMs")}, Async}),
      // Configuration and the embedded server.
      answers<dto::ProfileDto>(
          {"clone_opencode_profile_from_seed",
           {record<dto::CloneOpenCodeProfileFromSeedRequestDto>("request")},
           Async}),
      answers<dto::PreviewModelServerCommandDto>(no_state(
          {"preview_model_server_command", {record<dto::ModelServerConfigDto>("config")}, Sync})),
      answers_null(
          with_app(no_state({"plugin_open_plugins_folder", {optional_text("pluginId")}, Sync}))),
      answers<dto::EmbeddedServerStatusDto>({"embedded_server_start", {}, Async}),
      answers<dto::EmbeddedServerStatusDto>({"embedded_server_stop", {}, Async}),
      answers<dto::EmbeddedServerStatusDto>({"embedded_server_status", {}, Sync}),
      answers<dto::ServerExposureSettingsDto>({"get_server_exposure_settings", {}, Sync}),
      answers<dto::ServerExposurePreviewDto>(
          {"preview_server_exposure_settings", {record<dto::ServerExposureSettingsDto>("settings")}, Sync}),
      answers_null(
          {"save_server_exposure_settings", {record<dto::ServerExposureSettingsDto>("settings")}, Sync}),
  };
  const std::size_t own = rows.size();
  commands::add_defined_rows(rows);
  for (std::string_view name : kSyncDefined) defined_row(rows, own, name).mode = Mode::Sync;
  for (const auto& [name, key] : kRecordKeys) {
    CommandSpec& row = defined_row(rows, own, name);
    KAVO_INVARIANT(row.args.size() == 1 && row.args[0].kind == ArgKind::Record,
                   "a record key given to a command that reads no record");
    row.args[0].key = key;
  }
  return rows;
}

const CommandTable& table() {
  static const CommandTable t(window_rows());
  return t;
}

}  // namespace

const std::vector<CommandSpec>& command_table() { return table().rows(); }

const CommandSpec* find_command(std::string_view name) { return table().find(name); }

}  // namespace kavo::desktop::ipc
