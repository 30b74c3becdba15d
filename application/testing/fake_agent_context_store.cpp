#include "application/testing/fake_agent_context_store.hpp"

namespace kavo::application::testing {

domain::StoreResult<std::string> FakeAgentContextStore::read_context(const domain::Project&,
                                                                     domain::AgentId agent) {
  std::lock_guard lock(mutex_);
  if (auto it = context_texts.find(agent); it != context_texts.end()) return it->second;
  return std::unexpected(domain::StoreError::NotFound{});
}

domain::StoreResult<domain::AgentManifest> FakeAgentContextStore::load_manifest(
    const domain::Project& project) {
  std::lock_guard lock(mutex_);
  if (auto it = failures.find(project.id); it != failures.end()) return std::unexpected(it->second);
  if (auto it = manifests.find(project.id); it != manifests.end()) return it->second;
  return domain::AgentManifest{};
}

domain::StoreResult<void> FakeAgentContextStore::save_manifest(const domain::Project& project,
                                                               const domain::AgentManifest& m) {
  std::lock_guard lock(mutex_);
  manifests.insert_or_assign(project.id, m);
  return {};
}

domain::StoreResult<bool> FakeAgentContextStore::update_manifest(
    const domain::Project& project, const std::function<bool(domain::AgentManifest&)>& change) {
  std::lock_guard lock(mutex_);
  if (auto it = failures.find(project.id); it != failures.end()) return std::unexpected(it->second);
  domain::AgentManifest manifest;
  if (auto it = manifests.find(project.id); it != manifests.end()) manifest = it->second;
  if (!change(manifest)) return false;
  manifests.insert_or_assign(project.id, std::move(manifest));
  return true;
}

domain::ManifestEntry agent_entry(domain::AgentId id, std::string name) {
  domain::ManifestEntry e;
  e.agent_id = id;
  e.name = std::move(name);
  e.md_path = "agents/" + id.to_string() + ".md";
  e.profile_id = domain::ProfileId::new_random();
  return e;
}

}  // namespace kavo::application::testing
