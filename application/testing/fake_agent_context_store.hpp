// Agent manifests and context files held in memory. Safe from several threads.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "domain/agent/manifest.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/project.hpp"

namespace kavo::application::testing {

// Manifests and context files per project, kept in memory, with the
// store's rules: a context is addressed through the manifest entry.
class FakeAgentContextStore final : public domain::AgentContextStore {
 public:
  domain::StoreResult<std::string> read_context(const domain::Project& project,
                                                domain::AgentId agent) override;
  domain::StoreResult<void> write_context(const domain::Project& project, domain::AgentId agent,
                                          std::string_view content) override;
  domain::StoreResult<domain::AgentManifest> load_manifest(const domain::Project& project) override;
  domain::StoreResult<void> save_manifest(const domain::Project& project,
                                          const domain::AgentManifest& manifest) override;
  domain::StoreResult<bool> update_manifest(
      const domain::Project& project,
      const std::function<bool(domain::AgentManifest&)>& change) override;

  void put(const domain::Project& project, domain::AgentManifest manifest);
  domain::AgentManifest manifest(const domain::Project& project) const;
  // By context path.
  std::map<std::string, std::string> files(const domain::Project& project) const;
  void put_file(const domain::Project& project, std::string md_path, std::string content);
  void clear_files(const domain::Project& project);
  int manifest_saves() const;

  // Fail the next call of that kind once.
  std::optional<domain::StoreError> fail_load, fail_save, fail_write;
  // Every load or update of these projects' manifests fails.
  std::map<domain::ProjectId, domain::StoreError> broken;

 private:
  std::optional<std::string> md_path(const domain::Project& project, domain::AgentId agent) const;
  std::optional<domain::StoreError> load_failure(const domain::Project& project);

  mutable std::mutex mutex_;
  std::map<domain::ProjectId, domain::AgentManifest> manifests_;
  std::map<domain::ProjectId, std::map<std::string, std::string>> files_;
  int saves_ = 0;
};

// A manifest entry of a valid agent named `name`.
domain::ManifestEntry agent_entry(domain::AgentId id, std::string name);

}  // namespace kavo::application::testing
