#include "application/testing/fake_skill_store.hpp"

namespace kavo::application::testing {

std::string FakeSkillStore::key(domain::SkillScope scope, const domain::ProjectPath& root) const {
  return scope == domain::SkillScope::Global ? std::string("global") : "project:" + root.text();
}

domain::StoreResult<std::vector<domain::Skill>> FakeSkillStore::list(
    domain::SkillScope scope, const domain::ProjectPath& root) {
  std::lock_guard lock(mutex_);
  if (auto e = failure(fail_list)) return std::unexpected(*e);
  return skills_[key(scope, root)];
}

domain::StoreResult<domain::Skill> FakeSkillStore::get(domain::SkillScope scope,
                                                       const domain::ProjectPath& root,
                                                       domain::SkillId id) {
  std::lock_guard lock(mutex_);
  if (auto e = failure(fail_get)) return std::unexpected(*e);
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

std::optional<domain::StoreError> FakeSkillStore::failure(std::optional<domain::StoreError>& slot) {
  return repeat_failures ? slot : std::exchange(slot, std::nullopt);
}

int FakeSkillStore::saves() const {
  std::lock_guard lock(mutex_);
  return saves_;
}

}  // namespace kavo::application::testing
