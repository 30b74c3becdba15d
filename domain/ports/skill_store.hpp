// Skills, the user's and each project's.
//
// May be shared by several threads; every operation blocks (run it on a worker
// thread). A document that does not exist yet reads as its empty form; failures
// are StoreError unless the port names another error.
#pragma once

#include <vector>

#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/store_error.hpp"

namespace kavo::domain {

class SkillStore {
 public:
  virtual ~SkillStore() = default;
  // Scope `global` reads the user's skills and ignores the root.
  virtual StoreResult<std::vector<Skill>> list(SkillScope scope, const ProjectPath& root) = 0;
  virtual StoreResult<Skill> get(SkillScope scope, const ProjectPath& root, SkillId id) = 0;
  // Saves by id in the scope the skill carries.
  virtual StoreResult<void> save(const Skill& skill, const ProjectPath& root) = 0;
  // `NotFound`, writing nothing, when the scope holds no such skill.
  virtual StoreResult<void> delete_(SkillScope scope, const ProjectPath& root, SkillId id) = 0;
};

}  // namespace kavo::domain
