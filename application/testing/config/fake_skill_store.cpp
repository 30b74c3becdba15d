#include "application/testing/config/fake_skill_store.hpp"

namespace kavo::application::testing {
inline namespace config_fakes {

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

}  // namespace config_fakes
}  // namespace kavo::application::testing
