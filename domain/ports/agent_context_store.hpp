// A project's agent manifest and the Markdown context file of each agent.
//
// May be shared by several threads; every operation blocks (run it on a worker
// thread). A document that does not exist yet reads as its empty form; failures
// are StoreError unless the port names another error.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/store_error.hpp"

namespace kavo::domain {

// A project's agent manifest and the Markdown context file of each agent.
class AgentContextStore {
 public:
  virtual ~AgentContextStore() = default;
  // `NotFound` for an agent missing from the manifest or without a file.
  virtual StoreResult<std::string> read_context(const Project& project, AgentId agent) = 0;
  // Creates missing parent folders; `NotFound` for an agent missing from
  // the manifest.
  virtual StoreResult<void> write_context(const Project& project, AgentId agent,
                                          std::string_view content) = 0;
  // Without a document: version 1, no agents, no orchestrator.
  virtual StoreResult<AgentManifest> load_manifest(const Project& project) = 0;
  virtual StoreResult<void> save_manifest(const Project& project,
                                          const AgentManifest& manifest) = 0;
  // Loads the manifest, lets `change` edit it, and saves it when `change`
  // answers true; answers whether it saved. A store that can keeps every
  // other change of the manifest out from the load to the save, so that
  // two edits at once both land. `change` must not call the store.
  virtual StoreResult<bool> update_manifest(const Project& project,
                                            const std::function<bool(AgentManifest&)>& change);
};

}  // namespace kavo::domain
