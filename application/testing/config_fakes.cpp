#include "application/testing/config_fakes.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <stdexcept>

namespace kavo::application::testing {
inline namespace config_fakes {

std::optional<std::string> FakeAgentContexts::md_path(const domain::Project& project,
                                                      domain::AgentId agent) const {
  auto it = manifests_.find(project.id);
  if (it == manifests_.end()) return std::nullopt;
  for (const auto& e : it->second.agents)
    if (e.agent_id == agent) return e.md_path;
  return std::nullopt;
}

domain::StoreResult<std::string> FakeAgentContexts::read_context(const domain::Project& project,
                                                                 domain::AgentId agent) {
  std::lock_guard lock(mutex_);
  const auto path = md_path(project, agent);
  if (!path) return std::unexpected(domain::StoreError::NotFound{});
  auto& files = files_[project.id];
  auto it = files.find(*path);
  if (it == files.end()) return std::unexpected(domain::StoreError::NotFound{});
  return it->second;
}

domain::StoreResult<void> FakeAgentContexts::write_context(const domain::Project& project,
                                                           domain::AgentId agent,
                                                           std::string_view content) {
  std::lock_guard lock(mutex_);
  if (auto e = std::exchange(fail_write, std::nullopt)) return std::unexpected(*e);
  const auto path = md_path(project, agent);
  if (!path) return std::unexpected(domain::StoreError::NotFound{});
  files_[project.id].insert_or_assign(*path, std::string(content));
  return {};
}

domain::StoreResult<domain::AgentManifest> FakeAgentContexts::load_manifest(
    const domain::Project& project) {
  std::lock_guard lock(mutex_);
  if (auto e = std::exchange(fail_load, std::nullopt)) return std::unexpected(*e);
  auto it = manifests_.find(project.id);
  return it == manifests_.end() ? domain::AgentManifest{} : it->second;
}

domain::StoreResult<void> FakeAgentContexts::save_manifest(const domain::Project& project,
                                                           const domain::AgentManifest& manifest) {
  std::lock_guard lock(mutex_);
  if (auto e = std::exchange(fail_save, std::nullopt)) return std::unexpected(*e);
  ++saves_;
  manifests_.insert_or_assign(project.id, manifest);
  return {};
}

domain::StoreResult<bool> FakeAgentContexts::update_manifest(
    const domain::Project& project, const std::function<bool(domain::AgentManifest&)>& change) {
  std::lock_guard lock(mutex_);
  if (auto e = std::exchange(fail_load, std::nullopt)) return std::unexpected(*e);
  auto it = manifests_.find(project.id);
  domain::AgentManifest manifest = it == manifests_.end() ? domain::AgentManifest{} : it->second;
  if (!change(manifest)) return false;
  if (auto e = std::exchange(fail_save, std::nullopt)) return std::unexpected(*e);
  ++saves_;
  manifests_.insert_or_assign(project.id, std::move(manifest));
  return true;
}

void FakeAgentContexts::put(const domain::Project& project, domain::AgentManifest manifest) {
  std::lock_guard lock(mutex_);
  manifests_.insert_or_assign(project.id, std::move(manifest));
}

domain::AgentManifest FakeAgentContexts::manifest(const domain::Project& project) const {
  std::lock_guard lock(mutex_);
  auto it = manifests_.find(project.id);
  return it == manifests_.end() ? domain::AgentManifest{} : it->second;
}

std::map<std::string, std::string> FakeAgentContexts::files(const domain::Project& project) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(project.id);
  return it == files_.end() ? std::map<std::string, std::string>{} : it->second;
}

void FakeAgentContexts::put_file(const domain::Project& project, std::string md_path,
                                 std::string content) {
  std::lock_guard lock(mutex_);
  files_[project.id].insert_or_assign(std::move(md_path), std::move(content));
}

int FakeAgentContexts::manifest_saves() const {
  std::lock_guard lock(mutex_);
  return saves_;
}

std::string FakeSkillStore::key(domain::SkillScope scope, const domain::ProjectPath& root) const {
  return scope == domain::SkillScope::Global ? std::string("global") : "project:" + root.text();
}

domain::StoreResult<std::vector<domain::Skill>> FakeSkillStore::list(
    domain::SkillScope scope, const domain::ProjectPath& root) {
  std::lock_guard lock(mutex_);
  if (auto e = std::exchange(fail_list, std::nullopt)) return std::unexpected(*e);
  return skills_[key(scope, root)];
}

domain::StoreResult<domain::Skill> FakeSkillStore::get(domain::SkillScope scope,
                                                       const domain::ProjectPath& root,
                                                       domain::SkillId id) {
  std::lock_guard lock(mutex_);
  for (const auto& s : skills_[key(scope, root)])
    if (s.id == id) return s;
  return std::unexpected(domain::StoreError::NotFound{});
}

domain::StoreResult<void> FakeSkillStore::save(const domain::Skill& skill,
                                               const domain::ProjectPath& root) {
  std::lock_guard lock(mutex_);
  ++saves_;
  auto& list = skills_[key(skill.scope, root)];
  for (auto& s : list)
    if (s.id == skill.id) {
      s = skill;
      return {};
    }
  list.push_back(skill);
  return {};
}

domain::StoreResult<void> FakeSkillStore::delete_(domain::SkillScope scope,
                                                  const domain::ProjectPath& root,
                                                  domain::SkillId id) {
  std::lock_guard lock(mutex_);
  if (std::erase_if(skills_[key(scope, root)], [&](const auto& s) { return s.id == id; }) == 0)
    return std::unexpected(domain::StoreError::NotFound{});
  return {};
}

int FakeSkillStore::saves() const {
  std::lock_guard lock(mutex_);
  return saves_;
}

domain::StoreResult<std::vector<domain::AgentTemplate>> FakeTemplateStore::list() {
  std::lock_guard lock(mutex_);
  return templates_;
}

domain::StoreResult<domain::AgentTemplate> FakeTemplateStore::get(domain::TemplateId id) {
  std::lock_guard lock(mutex_);
  if (auto e = std::exchange(fail_get, std::nullopt)) return std::unexpected(*e);
  for (const auto& t : templates_)
    if (t.id == id) return t;
  return std::unexpected(domain::StoreError::NotFound{});
}

domain::StoreResult<void> FakeTemplateStore::save(const domain::AgentTemplate& t) {
  std::lock_guard lock(mutex_);
  if (auto e = std::exchange(fail_save, std::nullopt)) return std::unexpected(*e);
  ++saves_;
  for (auto& stored : templates_)
    if (stored.id == t.id) {
      stored = t;
      return {};
    }
  templates_.push_back(t);
  return {};
}

domain::StoreResult<void> FakeTemplateStore::delete_(domain::TemplateId id) {
  std::lock_guard lock(mutex_);
  if (std::erase_if(templates_, [&](const auto& t) { return t.id == id; }) == 0)
    return std::unexpected(domain::StoreError::NotFound{});
  return {};
}

std::vector<domain::AgentTemplate> FakeTemplateStore::templates() const {
  std::lock_guard lock(mutex_);
  return templates_;
}

int FakeTemplateStore::saves() const {
  std::lock_guard lock(mutex_);
  return saves_;
}

domain::StoreResult<std::vector<domain::AgentProfile>> FakeProfileStore::list() {
  std::lock_guard lock(mutex_);
  log_->add("profiles.list");
  if (auto e = std::exchange(fail_list, std::nullopt)) return std::unexpected(*e);
  return profiles_.value_or(std::vector<domain::AgentProfile>{});
}

domain::StoreResult<void> FakeProfileStore::save(const domain::AgentProfile& profile) {
  std::lock_guard lock(mutex_);
  log_->add("profiles.save " + profile.name);
  if (auto e = std::exchange(fail_save, std::nullopt)) return std::unexpected(*e);
  if (profile.opencode && profile.opencode_provider)
    return std::unexpected(domain::StoreError::Invalid{
        fmt::format(fmt::runtime(domain::kProfileBothOpenCode), profile.name)});
  auto& list = profiles_.emplace(profiles_.value_or(std::vector<domain::AgentProfile>{}));
  for (auto& p : list)
    if (p.id == profile.id) {
      p = profile;
      return {};
    }
  list.push_back(profile);
  return {};
}

domain::StoreResult<void> FakeProfileStore::delete_(domain::ProfileId id) {
  std::lock_guard lock(mutex_);
  log_->add("profiles.delete " + id.to_string());
  if (auto e = std::exchange(fail_delete, std::nullopt)) return std::unexpected(*e);
  if (!profiles_ ||
      std::erase_if(*profiles_, [&](const domain::AgentProfile& p) { return p.id == id; }) == 0)
    return std::unexpected(domain::StoreError::NotFound{});
  return {};
}

domain::StoreResult<bool> FakeProfileStore::is_configured() {
  std::lock_guard lock(mutex_);
  return profiles_.has_value();
}

domain::StoreResult<void> FakeProfileStore::mark_configured() {
  std::lock_guard lock(mutex_);
  log_->add("profiles.mark_configured");
  if (!profiles_) profiles_.emplace();
  return {};
}

void FakeProfileStore::put(std::vector<domain::AgentProfile> profiles) {
  std::lock_guard lock(mutex_);
  profiles_ = std::move(profiles);
}

std::vector<domain::AgentProfile> FakeProfileStore::profiles() const {
  std::lock_guard lock(mutex_);
  return profiles_.value_or(std::vector<domain::AgentProfile>{});
}

bool FakeProfileStore::configured() const {
  std::lock_guard lock(mutex_);
  return profiles_.has_value();
}

Result<void, domain::SecretStoreError> FakeSecretStore::put(const domain::SecretRef& ref,
                                                            std::string_view secret) {
  std::lock_guard lock(mutex_);
  log_->add("secrets.put " + ref.text());
  if (auto e = std::exchange(fail_put, std::nullopt)) return std::unexpected(*e);
  secrets_.insert_or_assign(ref.text(), std::string(secret));
  return {};
}

Result<std::optional<std::string>, domain::SecretStoreError> FakeSecretStore::get(
    const domain::SecretRef& ref) {
  std::lock_guard lock(mutex_);
  auto it = secrets_.find(ref.text());
  return it == secrets_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

Result<void, domain::SecretStoreError> FakeSecretStore::delete_(const domain::SecretRef& ref) {
  std::lock_guard lock(mutex_);
  log_->add("secrets.delete " + ref.text());
  if (auto e = std::exchange(fail_delete, std::nullopt)) return std::unexpected(*e);
  secrets_.erase(ref.text());
  return {};
}

std::map<std::string, std::string> FakeSecretStore::secrets() const {
  std::lock_guard lock(mutex_);
  return secrets_;
}

Result<bool, domain::RuntimeError> FakeAgentRuntime::detect(const domain::AgentProfile& profile) {
  const auto has = [&](const std::vector<std::string>& names) {
    return std::find(names.begin(), names.end(), profile.name) != names.end();
  };
  if (has(throws)) throw std::runtime_error("detector crashed on " + profile.name);
  if (has(errors)) return std::unexpected(domain::RuntimeError::Failed{"detection timed out"});
  return has(available);
}

}  // namespace config_fakes
}  // namespace kavo::application::testing
