// Cells named live by the test, for the project, ticket and sprint tests.
#pragma once

#include <vector>

#include "application/terminal/registry.hpp"
#include "domain/ids.hpp"

namespace kavo::application::testing {
// Each fake set links under its own inline namespace: the sets were written
// apart and some of their names coincide.
inline namespace project_fakes {

// Cells named live by the test.
class FakeLiveCells final : public LiveAgentRegistry {
 public:
  bool is_agent_live(domain::ProjectId, domain::AgentId) override { return false; }
  bool is_node_live(domain::NodeId node) override;
  std::vector<domain::NodeId> live;
};

}  // namespace project_fakes
}  // namespace kavo::application::testing
