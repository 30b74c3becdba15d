// The local model servers: the adapters (the configured servers, their
// command lines, their processes and readiness, the model files a hub
// serves) and the use cases over them, held once: the one ensure every
// launch of a local-model agent shares, and the settings' list, save and
// delete.
#pragma once

#include <memory>
#include <string>

namespace kavo::domain {
class EventBus;
class FileSystem;
class ManagedProcess;
class ModelArtifactDownloader;
class ModelServerProbe;
class ModelServerRegistry;
class ModelServerRuntime;
class ProfileStore;
}  // namespace kavo::domain
namespace kavo::application {
class DeleteModelServer;
class EnsureLocalModelServer;
class ListModelServers;
class ModelServerEnsurer;
class SaveModelServer;
}  // namespace kavo::application

namespace kavo::backend::core {

struct ModelServersModuleDeps {
  // The user data folder as text, for the registry's document.
  std::string data_dir;
  // The download cache, under the data folder's own bytes.
  std::string artifact_cache;
  std::string hub_url;
  std::shared_ptr<domain::FileSystem> fs;
  std::shared_ptr<domain::EventBus> events;
  // What a delete checks for profiles that still name the server.
  std::shared_ptr<domain::ProfileStore> profiles;
};

struct ModelServersModule {
  explicit ModelServersModule(const ModelServersModuleDeps& deps);

  std::shared_ptr<domain::ModelServerRegistry> registry;
  std::shared_ptr<domain::ModelArtifactDownloader> downloader;
  std::shared_ptr<domain::ModelServerProbe> probe;
  // Its reaper thread ends with the last holder.
  std::shared_ptr<domain::ManagedProcess> processes;
  std::shared_ptr<domain::ModelServerRuntime> runtime;

  // Remembers the servers it started and the downloads in progress, for
  // the stop at the application's exit.
  std::shared_ptr<application::ModelServerEnsurer> ensurer;
  // What both launchers call: one ensure per server at a time.
  std::shared_ptr<application::EnsureLocalModelServer> ensure;
  std::shared_ptr<application::ListModelServers> list_model_servers;
  std::shared_ptr<application::SaveModelServer> save_model_server;
  std::shared_ptr<application::DeleteModelServer> delete_model_server;
};

}  // namespace kavo::backend::core
