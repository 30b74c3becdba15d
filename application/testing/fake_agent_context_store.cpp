#include "application/testing/fake_agent_context_store.hpp"

#include <utility>

namespace kavo::application::testing {

std::optional<std::string> FakeAgentContextStore::md_path(const domain::Project& project,
                                                          domain::AgentId agent) const {
  auto it = manifests_.find(project.id);
  if (it == manifests_.end()) return std::nullopt;
  for (const auto& e : it->second.agents)
    if (e.agent_id == agent) return e.md_path;
  return std::nullopt;
}

std::optional<domain::StoreError> FakeAgentContextStore::load_failure(
    const domain::Project& project) {
  if (auto it = broken.find(project.id); it != broken.end()) return it->second;
  return std::exchange(fail_load, std::nullopt);
}

domain::StoreResult<std::string> FakeAgentContextStore::read_context(const domain::Project& project,
                                                                     domain::AgentId agent) {
  std::lock_guard lock(mutex_);
  const auto path = md_path(project, agent);
  if (!path) return std::unexpected(domain::StoreError::NotFound{});
  auto& files = files_[project.id];
  auto it = files.find(*path);
  if (it == files.end()) return std::unexpected(domain::StoreError::NotFound{});
  return it->second;
}

domain::StoreResult<void> FakeAgentContextStore::write_context(const domain::Project& project,
                                                               domain::AgentId agent,
                                                               std::string_view content) {
  std::lock_guard lock(mutex_);
  if (auto e = std::exchange(fail_write, std::nullopt)) return std::unexpected(*e);
  const auto path = md_path(project, agent);
  if (!path) return std::unexpected(domain::StoreError::NotFound{});
  files_[project.id].insert_or_assign(*path, std::string(content));
  return {};
}

domain::StoreResult<domain::AgentManifest> FakeAgentContextStore::load_manifest(
    const domain::Project& project) {
  std::lock_guard lock(mutex_);
  if (auto e = load_failure(project)) return std::unexpected(*e);
  auto it = manifests_.find(project.id);
  return it == manifests_.end() ? domain::AgentManifest{} : it->second;
}

domain::StoreResult<void> FakeAgentContextStore::save_manifest(
    const domain::Project& project, const domain::AgentManifest& manifest) {
  std::lock_guard lock(mutex_);
  if (auto e = std::exchange(fail_save, std::nullopt)) return std::unexpected(*e);
  ++saves_;
  manifests_.insert_or_assign(project.id, manifest);
  return {};
}

domain::StoreResult<bool> FakeAgentContextStore::update_manifest(
    const domain::Project& project, const std::function<bool(domain::AgentManifest&)>& change) {
  std::lock_guard lock(mutex_);
  if (auto e = load_failure(project)) return std::unexpected(*e);
  auto it = manifests_.find(project.id);
  domain::AgentManifest manifest = it == manifests_.end() ? domain::AgentManifest{} : it->second;
  if (!change(manifest)) return false;
  if (auto e = std::exchange(fail_save, std::nullopt)) return std::unexpected(*e);
  ++saves_;
  manifests_.insert_or_assign(project.id, std::move(manifest));
  return true;
}

void FakeAgentContextStore::put(const domain::Project& project, domain::AgentManifest manifest) {
  std::lock_guard lock(mutex_);
  manifests_.insert_or_assign(project.id, std::move(manifest));
}

domain::AgentManifest FakeAgentContextStore::manifest(const domain::Project& project) const {
  std::lock_guard lock(mutex_);
  auto it = manifests_.find(project.id);
  return it == manifests_.end() ? domain::AgentManifest{} : it->second;
}

std::map<std::string, std::string> FakeAgentContextStore::files(
    const domain::Project& project) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(project.id);
  return it == files_.end() ? std::map<std::string, std::string>{} : it->second;
}

void FakeAgentContextStore::put_file(const domain::Project& project, std::string md_path,
                                     std::string content) {
  std::lock_guard lock(mutex_);
  files_[project.id].insert_or_assign(std::move(md_path), std::move(content));
}

void FakeAgentContextStore::clear_files(const domain::Project& project) {
  std::lock_guard lock(mutex_);
  files_.erase(project.id);
}

int FakeAgentContextStore::manifest_saves() const {
  std::lock_guard lock(mutex_);
  return saves_;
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
