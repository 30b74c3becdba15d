// Managed processes that run nothing, for the local model server tests.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/ports/managed_process.hpp"
#include "domain/ports/spawn_spec.hpp"

namespace kavo::application::testing {

// Handles "h1", "h2", ...; a handle's status is `statuses[handle]` when
// set, else Running until killed, Unknown after.
class FakeManagedProcess final : public domain::ManagedProcess {
 public:
  domain::ModelServerResult<std::string> spawn(domain::SpawnSpec spec) override {
    std::lock_guard lock(mutex_);
    if (spawn_fails) return std::unexpected(*spawn_fails);
    spawned.push_back(std::move(spec));
    return "h" + std::to_string(spawned.size());
  }
  domain::ModelServerResult<void> kill(std::string_view handle) override {
    std::lock_guard lock(mutex_);
    killed.emplace_back(handle);
    if (auto it = kill_fails.find(std::string(handle)); it != kill_fails.end())
      return std::unexpected(it->second);
    statuses.insert_or_assign(std::string(handle), domain::ManagedProcessStatus::Unknown{});
    return {};
  }
  domain::ModelServerResult<domain::ManagedProcessStatus> status(std::string_view handle) override {
    std::lock_guard lock(mutex_);
    queried.emplace_back(handle);
    if (auto it = status_fails.find(std::string(handle)); it != status_fails.end())
      return std::unexpected(it->second);
    if (auto it = statuses.find(std::string(handle)); it != statuses.end()) return it->second;
    return domain::ManagedProcessStatus::Running{};
  }
  std::vector<domain::SpawnSpec> spawned;
  std::vector<std::string> killed;
  std::vector<std::string> queried;
  std::map<std::string, domain::ManagedProcessStatus> statuses;
  std::map<std::string, domain::ModelServerError> status_fails;
  std::map<std::string, domain::ModelServerError> kill_fails;
  std::optional<domain::ModelServerError> spawn_fails;

 private:
  std::mutex mutex_;
};

}  // namespace kavo::application::testing
