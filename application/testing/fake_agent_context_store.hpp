// Agent manifests and context texts held in memory, for use-case tests. Safe
// from several threads.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "domain/agent/manifest.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/project.hpp"

namespace kavo::application::testing {

class FakeAgentContextStore final : public domain::AgentContextStore {
 public:
  // The text set in `context_texts`, else not found.
  domain::StoreResult<std::string> read_context(const domain::Project&,
                                                domain::AgentId agent) override;
  domain::StoreResult<void> write_context(const domain::Project&, domain::AgentId,
                                          std::string_view) override {
    return {};
  }
  domain::StoreResult<domain::AgentManifest> load_manifest(const domain::Project& project) override;
  domain::StoreResult<void> save_manifest(const domain::Project& project,
                                          const domain::AgentManifest& manifest) override;
  // Holds the fake's lock from the load to the save.
  domain::StoreResult<bool> update_manifest(
      const domain::Project& project,
      const std::function<bool(domain::AgentManifest&)>& change) override;

  std::map<domain::ProjectId, domain::AgentManifest> manifests;
  std::map<domain::ProjectId, domain::StoreError> failures;
  std::map<domain::AgentId, std::string> context_texts;

 private:
  std::mutex mutex_;
};

// A manifest entry of a valid agent named `name`.
domain::ManifestEntry agent_entry(domain::AgentId id, std::string name);

}  // namespace kavo::application::testing
