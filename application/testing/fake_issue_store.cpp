#include "application/testing/fake_issue_store.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "application/testing/one_shot.hpp"

namespace kavo::application::testing {

using domain::IssueStoreError;

Result<void, IssueStoreError> FakeIssueStore::create(const domain::ProjectPath&,
                                                     const domain::Issue& issue) {
  log_->add(fmt::format("issues.create {}", issue.ref()));
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_create)) return std::unexpected(*e);
  if (issues_.contains(issue.number))
    return std::unexpected(
        IssueStoreError::Invalid{fmt::format("issue {} already exists", issue.ref())});
  issues_[issue.number] = issue;
  return {};
}

Result<domain::Issue, IssueStoreError> FakeIssueStore::get_by_ref(const domain::ProjectPath&,
                                                                  domain::IssueRef ref) {
  log_->add(fmt::format("issues.get {}", ref));
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_get)) return std::unexpected(*e);
  auto it = issues_.find(ref.number());
  if (it == issues_.end()) return std::unexpected(IssueStoreError::NotFound{});
  return it->second;
}

Result<std::vector<domain::IssueIndexEntry>, IssueStoreError> FakeIssueStore::list(
    const domain::ProjectPath&, domain::IssueListFilter filter) {
  log_->add(filter.sprint ? fmt::format("issues.list sprint {}", *filter.sprint)
                          : std::string("issues.list"));
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_list)) return std::unexpected(*e);
  std::vector<domain::IssueIndexEntry> out;
  for (const auto& [n, i] : issues_) {
    if (filter.sprint && i.sprint != filter.sprint) continue;
    if (!filter.statuses.empty() && std::find(filter.statuses.begin(), filter.statuses.end(),
                                              i.status) == filter.statuses.end())
      continue;
    out.push_back(domain::IssueIndexEntry::from_issue(i));
  }
  return out;
}

Result<void, IssueStoreError> FakeIssueStore::update(const domain::ProjectPath&,
                                                     const domain::Issue& issue,
                                                     std::uint64_t expected_version) {
  log_->add(fmt::format("issues.update {} {}", issue.ref(), expected_version));
  std::lock_guard lock(mutex_);
  if (auto e = due(fail_update, ++updates_)) return std::unexpected(*e);
  auto it = issues_.find(issue.number);
  if (it == issues_.end()) return std::unexpected(IssueStoreError::NotFound{});
  if (it->second.version != expected_version)
    return std::unexpected(IssueStoreError::VersionConflict{expected_version, it->second.version});
  it->second = issue;
  return {};
}

Result<void, IssueStoreError> FakeIssueStore::delete_(const domain::ProjectPath&,
                                                      domain::IssueRef ref) {
  log_->add(fmt::format("issues.delete {}", ref));
  std::lock_guard lock(mutex_);
  if (issues_.erase(ref.number()) == 0) return std::unexpected(IssueStoreError::NotFound{});
  carnets_.erase(ref.number());
  return {};
}

Result<domain::IssueCarnet, IssueStoreError> FakeIssueStore::read_carnet(const domain::ProjectPath&,
                                                                         domain::IssueRef ref) {
  log_->add(fmt::format("issues.read_carnet {}", ref));
  std::lock_guard lock(mutex_);
  auto it = issues_.find(ref.number());
  if (it == issues_.end()) return std::unexpected(IssueStoreError::NotFound{});
  return domain::IssueCarnet{carnets_[ref.number()], ref, it->second.version, it->second.updated_by,
                             it->second.updated_at};
}

Result<domain::IssueCarnet, IssueStoreError> FakeIssueStore::write_carnet(
    const domain::ProjectPath&, domain::IssueRef ref, std::string text, domain::IssueActor actor,
    std::int64_t at_ms, std::uint64_t expected_version) {
  log_->add(fmt::format("issues.write_carnet {} {}", ref, expected_version));
  std::lock_guard lock(mutex_);
  auto it = issues_.find(ref.number());
  if (it == issues_.end()) return std::unexpected(IssueStoreError::NotFound{});
  if (it->second.version != expected_version)
    return std::unexpected(IssueStoreError::VersionConflict{expected_version, it->second.version});
  it->second.version += 1;
  it->second.updated_by = actor;
  it->second.updated_at = static_cast<std::uint64_t>(at_ms);
  carnets_[ref.number()] = text;
  return domain::IssueCarnet{std::move(text), ref, it->second.version, actor,
                             it->second.updated_at};
}

void FakeIssueStore::put(domain::Issue issue) {
  std::lock_guard lock(mutex_);
  issues_[issue.number] = std::move(issue);
}

std::optional<domain::Issue> FakeIssueStore::find(std::uint64_t number) const {
  std::lock_guard lock(mutex_);
  auto it = issues_.find(number);
  if (it == issues_.end()) return std::nullopt;
  return it->second;
}

}  // namespace kavo::application::testing
