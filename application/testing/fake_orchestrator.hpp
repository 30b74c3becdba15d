// The agents each agent waits on, as the test sets them.
#pragma once

#include <map>
#include <vector>

#include "application/workstate/actions.hpp"
#include "domain/ids.hpp"

namespace kavo::application::testing {

class FakeOrchestrator final : public ActiveWaitDependencies {
 public:
  std::map<domain::AgentId, std::vector<domain::AgentId>> dependencies;
  std::vector<domain::AgentId> active_wait_dependencies(domain::AgentId agent) override {
    auto it = dependencies.find(agent);
    return it == dependencies.end() ? std::vector<domain::AgentId>{} : it->second;
  }
};

}  // namespace kavo::application::testing
