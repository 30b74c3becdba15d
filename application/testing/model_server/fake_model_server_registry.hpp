// Local model server configurations held in memory, for the local model server
// tests.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/ids.hpp"
#include "domain/model_server.hpp"
#include "domain/ports/model_server_registry.hpp"

namespace kavo::application::testing {

class FakeModelServerRegistry final : public domain::ModelServerRegistry {
 public:
  domain::ModelServerResult<std::optional<domain::LocalModelServerConfig>> get(
      domain::LocalModelServerId id) override {
    std::lock_guard lock(mutex_);
    if (fail) return std::unexpected(*fail);
    for (const auto& c : servers)
      if (c.id == id) return c;
    return std::nullopt;
  }
  domain::ModelServerResult<std::vector<domain::LocalModelServerConfig>> list() override {
    std::lock_guard lock(mutex_);
    if (fail) return std::unexpected(*fail);
    return servers;
  }
  domain::ModelServerResult<void> save(domain::LocalModelServerConfig config) override {
    std::lock_guard lock(mutex_);
    servers.push_back(std::move(config));
    return {};
  }
  domain::ModelServerResult<void> delete_(domain::LocalModelServerId id) override {
    std::lock_guard lock(mutex_);
    if (fail) return std::unexpected(*fail);
    deleted.push_back(id);
    std::erase_if(servers, [&](const auto& c) { return c.id == id; });
    return {};
  }
  std::vector<domain::LocalModelServerConfig> servers;
  std::vector<domain::LocalModelServerId> deleted;
  std::optional<domain::ModelServerError> fail;

 private:
  std::mutex mutex_;
};

}  // namespace kavo::application::testing
