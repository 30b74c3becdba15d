// A project's agent manifest ("<root>/.kavoi/agents.json") and the agents'
// Markdown context files, each at the manifest entry's `mdPath` under
// "<root>/.kavoi/". An `mdPath` that is absolute or climbs out of .kavoi
// (a manifest edited by hand) is refused: nothing outside is touched.
// Every change of the manifest, whole saves included, holds the document's
// lock, so an update never writes back over another one made meanwhile.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "domain/agent/manifest.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/project.hpp"

namespace kavo::infrastructure::store::context {

class KavoiContextStore final : public domain::AgentContextStore {
 public:
  explicit KavoiContextStore(std::shared_ptr<domain::FileSystem> fs);

  domain::StoreResult<std::string> read_context(const domain::Project& project,
                                                domain::AgentId agent) override;
  // Replaces the file whole, text as given.
  domain::StoreResult<void> write_context(const domain::Project& project, domain::AgentId agent,
                                          std::string_view content) override;
  domain::StoreResult<domain::AgentManifest> load_manifest(const domain::Project& project) override;
  domain::StoreResult<void> save_manifest(const domain::Project& project,
                                          const domain::AgentManifest& manifest) override;
  domain::StoreResult<bool> update_manifest(
      const domain::Project& project,
      const std::function<bool(domain::AgentManifest&)>& change) override;

  static std::string manifest_path(const domain::Project& project);
  // Invalid (the path rule's text) unless `md_path` stays under .kavoi.
  static domain::StoreResult<std::string> context_path(const domain::Project& project,
                                                       std::string_view md_path);
  // The first entry's `mdPath` for the agent; NotFound without one.
  domain::StoreResult<std::string> md_path_of(const domain::Project& project,
                                              domain::AgentId agent);

 private:
  domain::StoreResult<void> ensure_parent(std::string_view path);
  domain::StoreResult<void> write_manifest(const domain::Project& project,
                                           const domain::AgentManifest& manifest);

  std::shared_ptr<domain::FileSystem> fs_;
};

}  // namespace kavo::infrastructure::store::context
