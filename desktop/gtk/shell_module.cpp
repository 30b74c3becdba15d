#include "desktop/gtk/shell_module.hpp"

#include <dlfcn.h>
#include <fmt/core.h>

#include <cstdlib>

#include "desktop/app_module.hpp"
#include "desktop/context.hpp"
#include "diag/diag.hpp"
#include "json/json.hpp"

namespace kavo::desktop {

namespace {

constexpr std::string_view kAppPrefix = "kavo://app/";

class AppHost final : public ShellHost {
 public:
  void route(ipc::Router* router, ipc::Invocation inv) override {
    if (router != nullptr) {
      // The router takes the invocation only when it answers it.
      auto respond = inv.respond;
      const std::string command = inv.command;
      if (router->route(std::move(inv))) return;
      respond({false, json::write_compact(ipc::not_found_text(command))});
      return;
    }
    inv.respond({false, json::write_compact(ipc::not_found_text(inv.command))});
  }
  std::optional<AppFile> app_file(std::string_view uri) override { return app_file_for(uri); }
  bool builtin_allowed(std::string_view label, std::string_view command) override {
    return context::builtin_allowed(label, command);
  }
  void diag(std::string_view line) override { diag::diag(std::string(line)); }
  std::string_view window_icon() override { return context::kWindowIconRgba; }
};

}  // namespace

std::shared_ptr<ShellHost> make_shell_host() { return std::make_shared<AppHost>(); }

std::optional<AppFile> app_file_for(std::string_view uri) {
  if (!uri.starts_with(kAppPrefix)) return std::nullopt;
  std::string_view path = uri.substr(kAppPrefix.size() - 1);
  path = path.substr(0, path.find_first_of("?#"));
  if (path == "/") path = "/index.html";
  const auto& files = context::FileSet::embedded();
  std::optional<std::string> body = files.get(path);
  if (!body && path == "/index.html" && files.paths().empty())
    body = std::string(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Kavo</title></head><body>"
        "<p>The web client is not part of this build: build it with <code>cd frontend &amp;&amp; "
        "npm run build</code>, then build Kavo again.</p></body></html>");
  if (!body) return std::nullopt;
  return AppFile{std::move(*body), std::string(context::mime_type(path))};
}

bool display_configured() {
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (wl != nullptr && *wl != '\0');
}

std::string shell_module_path() { return beside_executable(kShellModuleFile); }

Result<ShellFactory, std::string> load_shell_module(const std::string& path) {
  // A bare name would send the loader searching its paths.
  if (!path.starts_with('/'))
    return std::unexpected(
        fmt::format("cannot load the window module {}: not an absolute path", path));
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return std::unexpected(
        fmt::format("cannot load the window module {}: {}", path, why ? why : "unknown error"));
  }
  void* symbol = dlsym(handle, kShellFactorySymbol);
  if (symbol == nullptr) {
    dlclose(handle);
    return std::unexpected(
        fmt::format("cannot load the window module {}: it has no {}", path, kShellFactorySymbol));
  }
  return reinterpret_cast<ShellFactory>(symbol);
}

ShellFactoryResult create_shell(ShellFactory factory, GtkShellOptions options) {
  ShellFactoryResult out = std::unexpected(std::string("the window module made no shell"));
  factory(options, make_shell_host(), out);
  if (out && *out == nullptr)
    return std::unexpected(std::string("the window module made no shell"));
  return out;
}

}  // namespace kavo::desktop
