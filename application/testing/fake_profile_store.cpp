#include "application/testing/fake_profile_store.hpp"

#include <fmt/core.h>

namespace kavo::application::testing {

domain::StoreResult<std::vector<domain::AgentProfile>> FakeProfileStore::list() {
  std::lock_guard lock(mutex_);
  log_->add("profiles.list");
  if (auto e = failure(fail_list)) return std::unexpected(*e);
  return profiles_.value_or(std::vector<domain::AgentProfile>{});
}

domain::StoreResult<void> FakeProfileStore::save(const domain::AgentProfile& profile) {
  std::lock_guard lock(mutex_);
  log_->add("profiles.save " + profile.name);
  if (auto e = failure(fail_save)) return std::unexpected(*e);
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
  if (auto e = failure(fail_delete)) return std::unexpected(*e);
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

std::optional<domain::StoreError> FakeProfileStore::failure(
    std::optional<domain::StoreError>& slot) {
  return repeat_failures ? slot : std::exchange(slot, std::nullopt);
}

bool FakeProfileStore::configured() const {
  std::lock_guard lock(mutex_);
  return profiles_.has_value();
}

}  // namespace kavo::application::testing
