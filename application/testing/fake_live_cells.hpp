// Cells named live by the test.
#pragma once

#include <vector>

#include "application/terminal/registry.hpp"
#include "domain/ids.hpp"

namespace kavo::application::testing {

// Cells named live by the test.
class FakeLiveCells final : public LiveAgentRegistry {
 public:
  bool is_agent_live(domain::ProjectId, domain::AgentId) override { return false; }
  bool is_node_live(domain::NodeId node) override;
  std::vector<domain::NodeId> live;
};

}  // namespace kavo::application::testing
