#include "domain/ports/agent_context_store.hpp"

#include "domain/agent/manifest.hpp"

namespace kavo::domain {

StoreResult<bool> AgentContextStore::update_manifest(
    const Project& project, const std::function<bool(AgentManifest&)>& change) {
  AgentManifest manifest = KAVO_TRY(load_manifest(project));
  if (!change(manifest)) return false;
  KAVO_TRY(save_manifest(project, manifest));
  return true;
}

}  // namespace kavo::domain
