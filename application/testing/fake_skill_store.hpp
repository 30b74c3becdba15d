// Skills held in memory. Safe from several threads.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/agent/skill.hpp"
#include "domain/ports/skill_store.hpp"
#include "domain/project.hpp"

namespace kavo::application::testing {

// Skills per scope (and per root for the project scope) in first-save
// order; counts saves.
class FakeSkillStore final : public domain::SkillStore {
 public:
  domain::StoreResult<std::vector<domain::Skill>> list(domain::SkillScope scope,
                                                       const domain::ProjectPath& root) override;
  domain::StoreResult<domain::Skill> get(domain::SkillScope scope, const domain::ProjectPath& root,
                                         domain::SkillId id) override;
  domain::StoreResult<void> save(const domain::Skill& skill,
                                 const domain::ProjectPath& root) override;
  domain::StoreResult<void> delete_(domain::SkillScope scope, const domain::ProjectPath& root,
                                    domain::SkillId id) override;
  int saves() const;
  // Each answered once, or by every call while `repeat_failures` is set.
  std::optional<domain::StoreError> fail_list, fail_get;
  bool repeat_failures = false;

 private:
  std::optional<domain::StoreError> failure(std::optional<domain::StoreError>& slot);
  std::string key(domain::SkillScope scope, const domain::ProjectPath& root) const;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<domain::Skill>> skills_;
  int saves_ = 0;
};

}  // namespace kavo::application::testing
