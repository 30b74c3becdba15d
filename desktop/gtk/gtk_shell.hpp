// The window shell over GTK 3 and WebKitGTK 4.1. It owns the main thread's
// event loop, the windows and their web views, the "kavo" URI scheme that
// serves the embedded client from kavo://app/, the IPC bridge of the pages
// and their channels. GTK and WebKit headers stay in the source file, and
// the file is built into the window module alone (see shell_module.hpp).
//
// Pages reach the native side through one script-message handler with a
// reply; the reply is an envelope {"ok": value} or {"err": value} that the
// page's bridge turns into a resolved or rejected promise. Channel messages
// and events go back in order, gathered per view and sent once per turn of
// the main loop. Every frame stays on the app's origin: other links open in
// the user's browser, new windows are refused, and the handler answers only
// while the view shows the app's page.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/gtk/shell_module.hpp"

namespace kavo::desktop {

class GtkShell final : public DesktopShell {
 public:
  // Fails when no display can be opened; the text says why.
  static Result<std::shared_ptr<GtkShell>, std::string> create(GtkShellOptions options,
                                                               std::shared_ptr<ShellHost> host);
  ~GtkShell() override;

  void set_router(ipc::Router* router) override;
  void set_plugin_assets(PluginAssets assets) override;
  void run() override;

  ShellResult<void> create_window(const WindowSpec& spec) override;
  bool has_window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  ShellResult<void> show(std::string_view label) override;
  ShellResult<void> hide(std::string_view label) override;
  ShellResult<void> focus(std::string_view label) override;
  ShellResult<void> center(std::string_view label) override;
  ShellResult<void> maximize(std::string_view label) override;
  ShellResult<void> set_fullscreen(std::string_view label) override;
  ShellResult<void> set_size(std::string_view label, ShellSize size) override;
  ShellResult<void> set_position(std::string_view label, ShellPosition position) override;
  ShellResult<void> request_close(std::string_view label) override;
  ShellResult<ShellPosition> outer_position(std::string_view label) override;
  ShellResult<ShellSize> outer_size(std::string_view label) override;
  ShellResult<WindowFlags> flags(std::string_view label) override;
  ShellResult<std::optional<MonitorInfo>> current_monitor(std::string_view label) override;
  ShellResult<std::vector<MonitorInfo>> available_monitors() override;
  ShellResult<void> on_close_requested(std::string_view label, CloseHandler handler) override;
  ShellResult<void> emit_all(std::string_view event, std::string payload) override;
  void run_and_wait(const Spawn& spawn, std::function<void()> work) override;
  void quit() override;

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavo::desktop
