#include "backend/core/modules/model_servers.hpp"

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
      runtime(std::make_shared<ms::LlamaCppRuntime>()) {}

}  // namespace kavo::backend::core
