// The kavo window under benchmark: the windowed application as `kavo`
// runs it (the same window module, core, router and commands), with its
// host wrapped so that the page also loads the probe and the probe's calls
// are answered and timed here. The driver (window_bench.cpp) starts it.
#include <cstdlib>
#include <memory>

#include "base/allocator.hpp"
#include "bench/window/probe.hpp"
#include "desktop/run.hpp"
#include "json/json.hpp"

namespace {

using kavo::desktop::AppFile;
using kavo::desktop::ShellHost;

constexpr std::string_view kIndex = "kavo://app/index.html";
constexpr std::string_view kRoot = "kavo://app/";

class ProbedHost final : public ShellHost {
 public:
  explicit ProbedHost(std::shared_ptr<ShellHost> inner)
      : inner_(std::move(inner)), probe_("health", "get_focused_project") {}

  void route(kavo::desktop::ipc::Router* router, kavo::desktop::ipc::Invocation inv) override {
    probe_.arrived(inv.command);
    const auto* args = std::get_if<kavo::json::Value>(&inv.args);
    const kavo::json::Value* name = args ? args->find("name") : nullptr;
    const std::string phase =
        name && name->kind() == kavo::json::Value::Kind::String ? name->as_string() : "";
    auto respond = inv.respond;
    if (probe_.handle(inv.command, phase, [respond] { respond({true, "null"}); })) return;
    inner_->route(router, std::move(inv));
  }
  std::optional<AppFile> app_file(std::string_view uri) override {
    if (uri == std::string(kRoot) + std::string(kavo::bench::kProbeFile))
      return AppFile{kavo::bench::probe_script("kavo", "health", "get_focused_project", 2000),
                     "text/javascript"};
    std::optional<AppFile> file = inner_->app_file(uri);
    if (file && (uri == kIndex || uri == kRoot))
      file->body = kavo::bench::with_probe(std::move(file->body),
                                           "/" + std::string(kavo::bench::kProbeFile));
    return file;
  }
  bool builtin_allowed(std::string_view label, std::string_view command) override {
    return inner_->builtin_allowed(label, command);
  }
  void diag(std::string_view line) override { inner_->diag(line); }

 private:
  std::shared_ptr<ShellHost> inner_;
  kavo::bench::Probe probe_;
};

}  // namespace

int main() {
  kavo::keep_freed_memory();
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  if (!kavo::desktop::app_file_for(kIndex) ||
      kavo::desktop::app_file_for(kIndex)->body.find("not part of this build") != std::string::npos)
    std::fputs(
        "kavo window bench: the web client is not embedded; the figures are those of the "
        "placeholder page (build frontend/dist first)\n",
        stderr);
  return kavo::desktop::run_windowed(kavo::desktop::WindowedRun{
      kavo::desktop::GtkShellOptions{},
      KAVO_GTK_MODULE,
      std::make_shared<ProbedHost>(kavo::desktop::make_shell_host()),
  });
}
