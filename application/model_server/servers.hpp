// The configured local model servers as the settings show them, their
// saving, and their deletion, refused while an agent profile still names
// the server. None looks at a running server: a saved or deleted server's
// process keeps running as it was.
#pragma once

#include <memory>
#include <vector>

#include "application/error.hpp"
#include "domain/ids.hpp"
#include "domain/model_server.hpp"

namespace kavo::domain {
class ModelServerRegistry;
class ProfileStore;
}  // namespace kavo::domain

namespace kavo::application {

struct ListModelServersPorts {
  std::shared_ptr<domain::ModelServerRegistry> registry;
};

class ListModelServers {
 public:
  explicit ListModelServers(ListModelServersPorts ports) : ports_(std::move(ports)) {}
  // In the registry's order.
  AppResult<std::vector<domain::LocalModelServerConfig>> execute();

 private:
  ListModelServersPorts ports_;
};

struct SaveModelServerPorts {
  std::shared_ptr<domain::ModelServerRegistry> registry;
};

class SaveModelServer {
 public:
  explicit SaveModelServer(SaveModelServerPorts ports) : ports_(std::move(ports)) {}
  // Replaces the stored configuration of that id in place, else appends
  // it; answers what was saved.
  AppResult<domain::LocalModelServerConfig> execute(domain::LocalModelServerConfig config);

 private:
  SaveModelServerPorts ports_;
};

struct DeleteModelServerPorts {
  std::shared_ptr<domain::ModelServerRegistry> registry;
  std::shared_ptr<domain::ProfileStore> profiles;
};

class DeleteModelServer {
 public:
  explicit DeleteModelServer(DeleteModelServerPorts ports) : ports_(std::move(ports)) {}
  // `model_server_in_use` with the id while an OpenCode profile names it;
  // an id that is not configured is deleted all the same.
  AppResult<void> execute(domain::LocalModelServerId id);

 private:
  DeleteModelServerPorts ports_;
};

}  // namespace kavo::application
