#include "backend/core/modules/model_servers.hpp"

#include "application/agent/lifecycle/local_model_server.hpp"
#include "application/model_server/ensurer.hpp"
#include "application/model_server/servers.hpp"
#include "infrastructure/model_server/hub.hpp"
#include "infrastructure/model_server/llama_cpp_runtime.hpp"
#include "infrastructure/model_server/managed_process.hpp"
#include "infrastructure/model_server/probe.hpp"
#include "infrastructure/model_server/registry.hpp"

namespace kavo::backend::core {

namespace ms = infrastructure::model_server;

ModelServersModule::ModelServersModule(const ModelServersModuleDeps& d)
    : registry(std::make_shared<ms::FsModelServerRegistry>(d.data_dir, d.fs)),
      downloader(std::make_shared<ms::HfModelArtifactDownloader>(d.artifact_cache, d.hub_url)),
      probe(std::make_shared<ms::HttpOpenAiCompatibleProbe>()),
      processes(std::make_shared<ms::LocalManagedProcess>()),
      runtime(std::make_shared<ms::LlamaCppRuntime>()) {
  namespace app = application;
  ensurer = std::make_shared<app::ModelServerEnsurer>(
      app::ModelServerEnsurerPorts{registry, probe, processes, runtime, d.fs, d.events});
  ensurer->with_model_artifact_downloader(downloader);
  ensure = std::make_shared<app::EnsureLocalModelServer>(ensurer);
  list_model_servers =
      std::make_shared<app::ListModelServers>(app::ListModelServersPorts{registry});
  save_model_server = std::make_shared<app::SaveModelServer>(app::SaveModelServerPorts{registry});
  delete_model_server =
      std::make_shared<app::DeleteModelServer>(app::DeleteModelServerPorts{registry, d.profiles});
}

}  // namespace kavo::backend::core
