#include "desktop/run.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <csignal>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "application/plugin/admin.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/plugins.hpp"
#include "base/lossy_utf8.hpp"
#include "desktop/bodies.hpp"
#include "desktop/commands/register.hpp"
#include "desktop/context.hpp"
#include "desktop/exit.hpp"
#include "desktop/exit_signals.hpp"
#include "desktop/gtk/shell_module.hpp"
#include "desktop/plugins.hpp"
#include "desktop/relay.hpp"
#include "desktop/single_instance.hpp"
#include "desktop/tool_providers.hpp"
#include "desktop/windows.hpp"
#include "diag/diag.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/ports/memory_store.hpp"
#include "domain/ports/secret_store.hpp"
#include "domain/ports/skill_store.hpp"
#include "domain/ports/sprint_store.hpp"
#include "domain/ports/template_store.hpp"
#include "infrastructure/process_family.hpp"
#include "web-server/config.hpp"
#include "web-server/security_log.hpp"
#include "web-server/server.hpp"

namespace kavo::desktop {

namespace {

constexpr std::chrono::seconds kOrphanSweep{5};

std::optional<std::string> app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && *xdg == '/')
    return std::string(xdg) + "/" + std::string(context::kIdentifier);
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/')
    return std::string(home) + "/.local/share/" + std::string(context::kIdentifier);
  return std::nullopt;
}

}  // namespace

int dispatch(std::span<const std::string> args) {
  if (!args.empty() && args[0] == "--serve") {
    // A termination signal ends the server in order, as it does the window.
    // Standard error may be a pipe whose reader is gone (the terminal or log
    // reader that started the server): a write then fails rather than ending
    // the server, in its shutdown too. Every child starts with each signal at
    // its default.
    ::signal(SIGPIPE, SIG_IGN);
    web_server::ServeStop stop;
    ExitSignals signals([&stop](int signo) {
      stop.request();
      web_server::print_error_line(
          fmt::format("SIG{} received; shutting down in order", sigabbrev_np(signo)));
    });
    return web_server::run_from_args(args.subspan(1), &stop);
  }
  return run(args);
}

int run(std::span<const std::string> args) {
  const bool automation = std::find(args.begin(), args.end(), "--automation") != args.end();
  return run_windowed(
      WindowedRun{GtkShellOptions{automation}, shell_module_path(), make_shell_host()});
}

int run_windowed(const WindowedRun& run) {
  if (!display_configured()) {
    std::fputs(
        "kavo: no display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
        "Start the window under a virtual X server with `xvfb-run -a kavo`, or run the "
        "remote-access server with `kavo --serve`.\n",
        stderr);
    return 1;
  }
  const auto data_dir = app_data_dir();
  if (!data_dir) {
    std::fputs("failed to resolve the app data directory\n", stderr);
    return 1;
  }
  // Before any window: a second Kavo on the folder shows none.
  auto claim = claim_data_folder(*data_dir);
  if (!claim) {
    std::fprintf(stderr, "%s\n", claim.error().c_str());
    diag::set_log_path(*data_dir + "/logs/kavo.log");
    diag::diag("[startup] refused: " + claim.error());
    return 1;
  }

  auto module = load_shell_module(run.module_path);
  if (!module) {
    std::fprintf(stderr, "kavo: %s\n", module.error().c_str());
    return 1;
  }
  ShellFactoryResult created = std::unexpected(std::string("the window module made no shell"));
  (*module)(run.options, run.host, created);
  if (created && *created == nullptr)
    created = std::unexpected(std::string("the window module made no shell"));
  if (!created) {
    std::fprintf(stderr, "kavo: %s (DISPLAY=%s); try `xvfb-run -a kavo`\n", created.error().c_str(),
                 std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    return 1;
  }
  std::shared_ptr<DesktopShell> shell = *created;

  std::error_code ec;
  std::filesystem::create_directories(*data_dir + "/logs", ec);
  diag::set_log_path(*data_dir + "/logs/kavo.log");
  diag::diag("[startup] Kavo launched; diagnostics log armed");

  // Made before the core, so that WebKit starts its processes and the page
  // while the core is built; no page call is handled before the loop runs,
  // by when the router is in place.
  const bool main_window = shell->create_window(main_window_spec()).has_value();
  std::shared_ptr<AppState> state = AppState::build_with_resource_dir(*data_dir, std::nullopt);
  std::shared_ptr<backend::core::BackendCore> core = state->core;
  // What agents and openers leave behind becomes ours as it is orphaned:
  // collected as it ends, not kept as a zombie until the exit.
  infrastructure::OrphanReaper orphans(kOrphanSweep);
  bind_tool_providers(*core);
  // Subscribed before anything below can publish.
  auto relay = std::make_unique<EventRelay>(shell, state->backend->raw_receiver());

  asio::thread_pool pool(4);
  Spawn spawn = [&pool](std::function<void()> task) { asio::post(pool, std::move(task)); };
  // A termination signal closes the main window as a confirmed exit does.
  // The close waits for the event loop, so it runs on the runtime: the
  // watcher itself never waits, whether the loop is yet to start or over.
  ExitSignals signals([shell, spawn](int signo) {
    diag::diag(fmt::format("[shutdown] SIG{} received; shutting down in order", sigabbrev_np(signo)));
    spawn([shell] {
      exit_guard_confirmed().store(true);
      if (!shell->request_close(kMainLabel)) shell->quit();
    });
  });
  {
    ipc::Router router(spawn, [state] { return state; });
    register_shell_bodies(router, shell, state);
    commands::register_workspace_commands(router, shell, state);
    shell->set_router(&router);
    shell->set_plugin_assets([plugins = core->plugins, data = *data_dir](std::string_view uri) {
      return plugin_asset_protocol({*plugins->registry, *plugins->packages, *plugins->validator,
                                    [&data]() -> Result<std::string, std::string> { return data; }},
                                   uri);
    });

    if (main_window)
      (void)shell->on_close_requested(kMainLabel, main_close_hook(shell, state, spawn));
    restore_open_webview_windows(*shell, state.get());
    // The embedded server when the settings ask for it; a failure shows in
    // its status and the log.
    spawn([server = state->embedded_server, core] {
      if (auto started = server->auto_start_if_enabled(core); !started)
        diag::diag(fmt::format("[embedded-server] auto-start failed: {}: {}", started.error().code,
                               started.error().message));
    });
    // The MCP servers of the active plugins, once.
    spawn([plugins = core->plugins] {
      auto done = plugins->reconcile_plugin_mcp_servers->execute();
      if (!done) {
        diag::diag("[plugins] MCP reconcile at boot failed: " + done.error().message());
        return;
      }
      for (const std::string& warning : *done)
        diag::diag("[plugins] MCP reconcile at boot: " + warning);
    });
    shell->run();
    // No invocation may reach the router once it is gone, nor a request
    // the plugins' assets.
    shell->set_router(nullptr);
    shell->set_plugin_assets(nullptr);
    // Tasks still running may carry calls to this thread.
    shell->run_and_wait(nullptr, [&pool] { pool.join(); });
  }
  // The core's threads end before its stores go; the bus closes with the
  // core, which ends the relay.
  core->shutdown();
  state.reset();
  core.reset();
  relay.reset();
  return 0;
}

}  // namespace kavo::desktop
