// The window shell lives in a module of its own, libkavo_gtk.so beside the
// `kavo` executable: GTK, WebKitGTK and libsoup cost the loader over a
// hundred milliseconds of relocations, which only the windowed mode pays.
// It loads the module, by its full path from the executable's own folder,
// and reaches it through one C-linkage factory.
//
// The two sides share no symbols (each hides all of its own), so whatever
// the window module needs of the application goes through `ShellHost`, a
// table of virtual calls, and the application drives the window through
// `DesktopShell`. Both are built from the same tree in one build.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "desktop/ipc/router.hpp"
#include "desktop/plugins.hpp"
#include "desktop/window_shell.hpp"

namespace kavo::desktop {

struct GtkShellOptions {
  // The main view is created for a WebDriver session ("Kavo" 0.3.0).
  bool automation = false;
};

// Answers one request of the "kavo-plugin" scheme; called on the main
// thread.
using PluginAssets = std::function<AssetResponse(std::string_view uri)>;

// The window shell as the windowed mode drives it.
class DesktopShell : public WindowShell {
 public:
  // Commands of the table go to the router; set before the first window.
  virtual void set_router(ipc::Router* router) = 0;
  // Serves the plugins' assets; until it is set (or once it is unset) every
  // request of the scheme is answered "not found".
  virtual void set_plugin_assets(PluginAssets assets) = 0;
  // Runs the event loop until the last window has closed. Tasks still
  // running afterwards are waited for with `run_and_wait`, which keeps
  // serving their calls to this thread.
  virtual void run() = 0;
};

// A response of the "kavo" scheme.
struct AppFile {
  std::string body;
  std::string mime_type;
};

// What the window module uses of the application.
class ShellHost {
 public:
  virtual ~ShellHost() = default;
  // Answers every invocation: a name outside the table, or no router, with
  // the not-found text.
  virtual void route(ipc::Router* router, ipc::Invocation inv) = 0;
  // The embedded client's file for a kavo://app/ URI; none outside it.
  virtual std::optional<AppFile> app_file(std::string_view uri) = 0;
  virtual bool builtin_allowed(std::string_view label, std::string_view command) = 0;
  virtual void diag(std::string_view line) = 0;
  // The windows' default icon, RGBA rows of `context::kWindowIconSide`
  // pixels; it lives as long as the process.
  virtual std::string_view window_icon() = 0;
};

// The factory's signature; the module's one exported symbol.
using ShellFactoryResult = Result<std::shared_ptr<DesktopShell>, std::string>;
using ShellFactory = void (*)(const GtkShellOptions& options, std::shared_ptr<ShellHost> host,
                              ShellFactoryResult& out);
inline constexpr const char* kShellFactorySymbol = "kavo_gtk_create_shell";
inline constexpr std::string_view kShellModuleFile = "libkavo_gtk.so";

// The application's side of `ShellHost`.
std::shared_ptr<ShellHost> make_shell_host();

// The body and content type of a kavo://app/ URI: the embedded file of its
// path ("/" is "/index.html"; query and fragment ignored), or, when no client
// is embedded, a page saying how to build one.
std::optional<AppFile> app_file_for(std::string_view uri);

// Whether a display can be reached: DISPLAY or WAYLAND_DISPLAY is set.
bool display_configured();

// The module beside the running executable.
std::string shell_module_path();

// Loads the module at `path` (RTLD_NOW | RTLD_LOCAL, never unloaded: GTK
// cannot be unloaded) and resolves its factory; the error says which step
// failed and why.
Result<ShellFactory, std::string> load_shell_module(const std::string& path);

// The shell, over the application's host; fails when no display can be
// opened.
ShellFactoryResult create_shell(ShellFactory factory, GtkShellOptions options);

}  // namespace kavo::desktop
