// The kavo window under benchmark: the windowed application as `kavo`
// runs it (the same window module, core, router and commands), with its
// host wrapped so that the page also loads the probe and the probe's calls
// are answered and timed here. The driver (window_bench.cpp) starts it.
#include <cstdlib>
#include <memory>

#include <fmt/core.h>

#include <filesystem>

#include "application/agent/catalogue.hpp"
#include "base/allocator.hpp"
#include "bench/window/probe.hpp"
#include "desktop/context.hpp"
#include "desktop/run.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/permission/permission.hpp"
#include "domain/ports/background_task_store.hpp"
#include "domain/ports/handoff_store.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/context.hpp"
#include "infrastructure/store/permission.hpp"
#include "infrastructure/store/profile.hpp"
#include "infrastructure/store/project.hpp"
#include "json/json.hpp"

namespace {

using namespace kavo;

constexpr std::string_view kProject = "b0000000-0000-4000-8000-000000000001";
constexpr int kAgents = 20;

template <class Id>
Id bench_id(int n) {
  return Id::from_uuid(*Uuid::parse(fmt::format("b0000000-0000-4000-8000-{:012}", n)));
}

// What a user with a configured project leaves in the data folder: the
// three reference profiles, a project of 20 agents, each with a
// permission override beside the project's defaults. The probe's profile
// and resolve phases read them.
bool seed(const std::string& data, const std::string& home) {
  auto fs = std::make_shared<infrastructure::LocalFileSystem>();
  infrastructure::store::profile::FsProfileStore profiles(data, fs);
  for (const auto& p : application::selectable_reference_profiles())
    if (!profiles.save(p)) return false;
  const std::string root = home + "/bench-project";
  std::filesystem::create_directories(root);
  auto project =
      domain::Project::create(bench_id<domain::ProjectId>(1), "bench", *domain::ProjectPath::create(root),
                              domain::RemoteLocal{}, 1700000000000);
  if (!project || !infrastructure::store::project::FsProjectStore(data, fs).save_project(*project))
    return false;
  std::vector<domain::ManifestEntry> entries;
  domain::ProjectPermissions permissions;
  const domain::PermissionSet set{{}, domain::Posture::Ask};
  permissions.set_project_defaults(set);
  for (int i = 1; i <= kAgents; ++i) {
    domain::ManifestEntry e;
    e.agent_id = bench_id<domain::AgentId>(100 + i);
    e.name = fmt::format("agent-{}", i);
    e.md_path = fmt::format("agents/agent-{}.md", i);
    e.profile_id = application::selectable_reference_profiles()[0].id;
    entries.push_back(e);
    permissions.agents.push_back({e.agent_id, set});
  }
  auto manifest = domain::AgentManifest::create(1, std::move(entries));
  return manifest &&
         infrastructure::store::context::KavoiContextStore(fs).save_manifest(*project, *manifest) &&
         infrastructure::store::permission::FsPermissionStore(fs).save_permissions(*project,
                                                                                  permissions);
}

// The exposure the page saves and previews: the server on a port the
// system picks, on loopback only.
constexpr std::string_view kExposure =
    R"({"settings":{"mode":"localOnly","autoStart":false,"port":0,"publicOrigin":null,"trustedProxies":[],"lanBindAddress":null}})";
// A server's command line as the model server editor previews it while a
// user types: the program found on PATH, a model file, extra arguments.
constexpr std::string_view kModelServer =
    R"({"config":{"id":"b0000000-0000-4000-8000-000000000900","kind":"llamaCpp","name":"bench","baseURL":"http://127.0.0.1:8080/v1",)"
    R"("port":8080,"modelPath":"/models/bench.gguf","servedModelName":"bench","args":["--flash-attn","a b"],"autoStart":false,"stopPolicy":"stopOnAppExit"}})";

std::vector<bench::Phase> phases() {
  const auto setup = [](std::string name, std::string command, std::string_view args) {
    return bench::Phase{std::move(name), std::move(command), std::string(args), true};
  };
  return {{"sync", "health"},
          {"async", "get_focused_project"},
          {"profiles", "list_profiles"},
          {"resolve", "resolve_agent_permissions",
           fmt::format(R"({{"request":{{"projectId":"{}","agentId":"{}"}}}})", kProject,
                       bench_id<domain::AgentId>(100 + kAgents).to_string())},
          // The seven commands that answer on the window's thread; the
          // pairing code needs the server running.
          setup("exposure-first-save", "save_server_exposure_settings", kExposure),
          setup("server-start", "embedded_server_start", "{}"),
          {"pairing_code", "create_pairing_code"},
          {"server_status", "embedded_server_status"},
          {"exposure_get", "get_server_exposure_settings"},
          {"exposure_save", "save_server_exposure_settings", std::string(kExposure)},
          {"exposure_preview", "preview_server_exposure_settings", std::string(kExposure)},
          {"model_server_preview", "preview_model_server_command", std::string(kModelServer)},
          {"plugins_folder", "plugin_open_plugins_folder"},
          setup("server-stop", "embedded_server_stop", "{}")};
}

using kavo::desktop::AppFile;
using kavo::desktop::ShellHost;

constexpr std::string_view kIndex = "kavo://app/index.html";
constexpr std::string_view kRoot = "kavo://app/";

class ProbedHost final : public ShellHost {
 public:
  explicit ProbedHost(std::shared_ptr<ShellHost> inner)
      : inner_(std::move(inner)), probe_(phases()) {}

  void route(kavo::desktop::ipc::Router* router, kavo::desktop::ipc::Invocation inv) override {
    probe_.arrived(inv.command);
    const auto* args = std::get_if<kavo::json::Value>(&inv.args);
    const kavo::json::Value* name = args ? args->find("name") : nullptr;
    const kavo::json::Value* error = args ? args->find("error") : nullptr;
    const auto text = [](const kavo::json::Value* v) {
      return v && v->kind() == kavo::json::Value::Kind::String ? v->as_string() : std::string();
    };
    auto respond = inv.respond;
    if (probe_.handle(inv.command, text(name), [respond] { respond({true, "null"}); }, text(error)))
      return;
    inner_->route(router, std::move(inv));
  }
  std::optional<AppFile> app_file(std::string_view uri) override {
    if (uri == std::string(kRoot) + std::string(kavo::bench::kProbeFile))
      return AppFile{kavo::bench::probe_script("kavo", phases(), 2000),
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
  std::string_view window_icon() override { return inner_->window_icon(); }

 private:
  std::shared_ptr<ShellHost> inner_;
  kavo::bench::Probe probe_;
};

}  // namespace

// `--seed` prepares the data folder and exits, before the timed start.
int main(int argc, char** argv) {
  kavo::keep_freed_memory();
  if (argc > 1 && std::string_view(argv[1]) == "--seed") {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (data_home == nullptr || home == nullptr ||
        !seed(std::string(data_home) + "/" + std::string(kavo::desktop::context::kIdentifier),
              home)) {
      std::fputs("kavo window bench: the data folder could not be prepared\n", stderr);
      return 1;
    }
    return 0;
  }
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
