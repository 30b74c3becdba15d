// The spawn specs of background commands, as the test sets them.
#pragma once

#include <map>
#include <optional>

#include "application/background.hpp"
#include "domain/ids.hpp"
#include "domain/ports/spawn_spec.hpp"

namespace kavo::application::testing {

using domain::TaskId;

class FakeCommandArchive final : public BackgroundCommandArchive {
 public:
  std::optional<domain::SpawnSpec> spec_for(TaskId id) override {
    auto it = specs.find(id);
    if (it == specs.end()) return std::nullopt;
    return it->second;
  }
  std::map<TaskId, domain::SpawnSpec> specs;
};

}  // namespace kavo::application::testing
