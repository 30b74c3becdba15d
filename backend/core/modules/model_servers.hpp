// The local model servers' adapters: the configured servers, their command
// lines, their processes and readiness, and the model files a hub serves.
// Held once, for the use cases that ensure, list and delete servers.
#pragma once

#include <memory>
#include <string>

namespace kavo::domain {
class FileSystem;
class ManagedProcess;
class ModelArtifactDownloader;
class ModelServerProbe;
class ModelServerRegistry;
class ModelServerRuntime;
}  // namespace kavo::domain

namespace kavo::backend::core {

struct ModelServersModuleDeps {
  // The user data folder as text, for the registry's document.
  std::string data_dir;
  // The download cache, under the data folder's own bytes.
  std::string artifact_cache;
  std::string hub_url;
  std::shared_ptr<domain::FileSystem> fs;
};

struct ModelServersModule {
  explicit ModelServersModule(const ModelServersModuleDeps& deps);

  std::shared_ptr<domain::ModelServerRegistry> registry;
  std::shared_ptr<domain::ModelArtifactDownloader> downloader;
  std::shared_ptr<domain::ModelServerProbe> probe;
  // Its reaper thread ends with the last holder.
  std::shared_ptr<domain::ManagedProcess> processes;
  std::shared_ptr<domain::ModelServerRuntime> runtime;
};

}  // namespace kavo::backend::core
