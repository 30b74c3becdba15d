// Skills the test sets, for the agent launch tests.
#pragma once

#include <optional>
#include <vector>

#include "domain/agent/skill.hpp"
#include "domain/ports/skill_store.hpp"
#include "domain/project.hpp"

namespace kavo::application::testing {
// Each fake set links under its own inline namespace: the sets were written
// apart and some of their names coincide.
inline namespace launch_fakes {

// Skills by id; any other id is not found, or `fail` when set.
class FakeSkillStore final : public domain::SkillStore {
 public:
  domain::StoreResult<std::vector<domain::Skill>> list(domain::SkillScope,
                                                       const domain::ProjectPath&) override;
  domain::StoreResult<domain::Skill> get(domain::SkillScope scope, const domain::ProjectPath&,
                                         domain::SkillId id) override;
  domain::StoreResult<void> save(const domain::Skill&, const domain::ProjectPath&) override {
    return {};
  }
  domain::StoreResult<void> delete_(domain::SkillScope, const domain::ProjectPath&,
                                    domain::SkillId) override {
    return {};
  }

  std::vector<domain::Skill> skills;
  std::optional<domain::StoreError> fail;
};

}  // namespace launch_fakes
}  // namespace kavo::application::testing
