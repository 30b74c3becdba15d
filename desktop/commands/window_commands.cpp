// The window's table, assembled once: the rows of the window's own bodies,
// stated here beside their registration, then a row for each command
// defined for both doors, derived from its definition.
#include <algorithm>
#include <array>
#include <utility>

#include "backend/dto/agent_requests.hpp"
#include "backend/dto/model_server.hpp"
#include "backend/dto/profile_requests.hpp"
#include "backend/dto/workspace_requests.hpp"
#include "base/invariant.hpp"
#include "desktop/app_state.hpp"
#include "desktop/commands/defined.hpp"
#include "desktop/exposure_settings.hpp"
#include "desktop/ipc/command_table.hpp"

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
      {"get_focused_project", {}, Async},
      {"health", {optional_record<dto::HealthRequestDto>("request")}, Sync},
      with_app(
          {"set_focused_project", {optional_record<dto::FocusedProjectDto>("project")}, Async}),
      with_app({"get_app_exit_work_guard_state", {}, Async}),
      with_app(no_state({"confirm_app_exit", {}, Async})),
      with_app(no_state({"close_view_window", {text("panel")}, Async})),
      with_app(no_state({"list_open_view_windows", {}, Sync})),
      with_app(no_state({"open_view_window", {text("panel")}, Async})),
      {"embedded_server_generate_pairing_code", {}, Sync},
      {"create_pairing_code", {}, Sync},
      // A layout tab moved into a window of its own.
      with_app({"move_tab_to_new_window", {text("tabId")}, Async}),
      // Terminals and agent chats.
      {"close_terminal", {text("sessionId")}, Async},
      {"open_terminal",
       {record<dto::OpenTerminalRequestDto>("request"), channel("onOutput")},
       Async},
      {"reattach_terminal", {text("sessionId"), channel("onOutput")}, Sync},
      {"resize_terminal", {record<dto::ResizeTerminalRequestDto>("request")}, Sync},
      {"write_terminal", {record<dto::WriteTerminalRequestDto>("request")}, Sync},
      {"agent_send", {text("sessionId"), text("prompt"), channel("onReply")}, Async},
      {"close_agent_session", {text("sessionId")}, Async},
      {"reattach_agent_chat", {text("sessionId"), channel("onReply")}, Sync},
      // Launches, live agents, delivery and resume.
      {"launch_agent",
       {record<dto::LaunchAgentRequestDto>("request"), channel("onOutput")},
       Async},
      {"stop_live_agent", {record<dto::StopLiveAgentRequestDto>("request")}, Async},
      {"delegation_delivered", {record<dto::DeliveredDelegationRequestDto>("request")}, Async},
      {"interrupt_agent", {record<dto::InterruptAgentRequestDto>("request")}, Async},
      {"set_front_attached", {record<dto::FrontAttachedRequestDto>("request")}, Async},
      {"cancel_resume", {text("agentId")}, Async},
      {"set_resume_at", {text("agentId"), integer("resetsAtMs")}, Async},
      // Configuration and the embedded server.
      {"clone_opencode_profile_from_seed",
       {record<dto::CloneOpenCodeProfileFromSeedRequestDto>("request")},
       Async},
      no_state(
          {"preview_model_server_command", {record<dto::ModelServerConfigDto>("config")}, Sync}),
      with_app(no_state({"plugin_open_plugins_folder", {optional_text("pluginId")}, Sync})),
      {"embedded_server_start", {}, Async},
      {"embedded_server_stop", {}, Async},
      {"embedded_server_status", {}, Sync},
      {"get_server_exposure_settings", {}, Sync},
      {"preview_server_exposure_settings",
       {record<dto::ServerExposureSettingsDto>("settings")},
       Sync},
      {"save_server_exposure_settings", {record<dto::ServerExposureSettingsDto>("settings")}, Sync},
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
