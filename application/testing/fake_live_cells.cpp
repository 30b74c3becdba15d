#include "application/testing/fake_live_cells.hpp"

#include <algorithm>

namespace kavo::application::testing {

bool FakeLiveCells::is_node_live(domain::NodeId node) {
  return std::find(live.begin(), live.end(), node) != live.end();
}

}  // namespace kavo::application::testing
