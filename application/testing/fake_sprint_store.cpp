#include "application/testing/fake_sprint_store.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace kavo::application::testing {

using domain::SprintStoreError;

namespace {

class PlanHold final : public domain::SprintPlanHold {
 public:
  explicit PlanHold(std::mutex& plan) : held_(plan) {}

 private:
  std::lock_guard<std::mutex> held_;
};

}  // namespace

std::unique_ptr<domain::SprintPlanHold> FakeSprintStore::hold_plan(const domain::ProjectPath&) {
  return std::make_unique<PlanHold>(plan_);
}

Result<void, SprintStoreError> FakeSprintStore::create(const domain::ProjectPath&,
                                                       const domain::Sprint& sprint) {
  log_->add(fmt::format("sprints.create {}", sprint.order));
  std::lock_guard lock(mutex_);
  sprints_.push_back(sprint);
  return {};
}

Result<domain::Sprint, SprintStoreError> FakeSprintStore::get(const domain::ProjectPath&,
                                                              domain::SprintId id) {
  log_->add(fmt::format("sprints.get {}", id));
  std::lock_guard lock(mutex_);
  for (const auto& s : sprints_)
    if (s.id == id) return s;
  return std::unexpected(SprintStoreError::NotFound{});
}

Result<std::vector<domain::SprintIndexEntry>, SprintStoreError> FakeSprintStore::list(
    const domain::ProjectPath&) {
  log_->add("sprints.list");
  std::lock_guard lock(mutex_);
  std::vector<domain::SprintIndexEntry> out;
  for (const auto& s : sprints_) out.push_back(domain::SprintIndexEntry::from_sprint(s));
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.order < b.order; });
  return out;
}

Result<void, SprintStoreError> FakeSprintStore::update(const domain::ProjectPath&,
                                                       const domain::Sprint& sprint,
                                                       std::uint64_t expected_version) {
  log_->add(fmt::format("sprints.update {} {}", sprint.id, expected_version));
  std::lock_guard lock(mutex_);
  if (auto e = due(fail_update, ++updates_)) return std::unexpected(*e);
  for (auto& s : sprints_) {
    if (s.id != sprint.id) continue;
    if (s.version != expected_version)
      return std::unexpected(SprintStoreError::VersionConflict{expected_version, s.version});
    s = sprint;
    return {};
  }
  return std::unexpected(SprintStoreError::NotFound{});
}

Result<void, SprintStoreError> FakeSprintStore::delete_(const domain::ProjectPath&,
                                                        domain::SprintId id) {
  log_->add(fmt::format("sprints.delete {}", id));
  std::lock_guard lock(mutex_);
  auto it =
      std::find_if(sprints_.begin(), sprints_.end(), [&](const auto& s) { return s.id == id; });
  if (it == sprints_.end()) return std::unexpected(SprintStoreError::NotFound{});
  sprints_.erase(it);
  return {};
}

void FakeSprintStore::put(domain::Sprint sprint) {
  std::lock_guard lock(mutex_);
  sprints_.push_back(std::move(sprint));
}

std::optional<domain::Sprint> FakeSprintStore::find(domain::SprintId id) const {
  std::lock_guard lock(mutex_);
  for (const auto& s : sprints_)
    if (s.id == id) return s;
  return std::nullopt;
}

}  // namespace kavo::application::testing
