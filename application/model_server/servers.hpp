// The configured local model servers as the settings show them, and their
// deletion, refused while an agent profile still names the server. Neither
// looks at a running server: a deleted server's process keeps running.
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

class ListModelServers {
 public:
  explicit ListModelServers(std::shared_ptr<domain::ModelServerRegistry> registry)
      : registry_(std::move(registry)) {}
  // In the registry's order.
  AppResult<std::vector<domain::LocalModelServerConfig>> execute();

 private:
  std::shared_ptr<domain::ModelServerRegistry> registry_;
};

class DeleteModelServer {
 public:
  DeleteModelServer(std::shared_ptr<domain::ModelServerRegistry> registry,
                    std::shared_ptr<domain::ProfileStore> profiles)
      : registry_(std::move(registry)), profiles_(std::move(profiles)) {}
  // `model_server_in_use` with the id while an OpenCode profile names it;
  // an id that is not configured is deleted all the same.
  AppResult<void> execute(domain::LocalModelServerId id);

 private:
  std::shared_ptr<domain::ModelServerRegistry> registry_;
  std::shared_ptr<domain::ProfileStore> profiles_;
};

}  // namespace kavo::application
