#include "application/testing/launch/fake_skill_store.hpp"

namespace kavo::application::testing {
inline namespace launch_fakes {

using domain::StoreError;

domain::StoreResult<std::vector<domain::Skill>> FakeSkillStore::list(domain::SkillScope,
                                                                     const domain::ProjectPath&) {
  return skills;
}

domain::StoreResult<domain::Skill> FakeSkillStore::get(domain::SkillScope scope,
                                                       const domain::ProjectPath&,
                                                       domain::SkillId id) {
  for (const domain::Skill& s : skills)
    if (s.id == id && s.scope == scope) return s;
  if (fail) return std::unexpected(*fail);
  return std::unexpected(StoreError::NotFound{});
}

}  // namespace launch_fakes
}  // namespace kavo::application::testing
