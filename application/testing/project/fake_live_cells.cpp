#include "application/testing/project/fake_live_cells.hpp"

#include <algorithm>

namespace kavo::application::testing {
inline namespace project_fakes {

bool FakeLiveCells::is_node_live(domain::NodeId node) {
  return std::find(live.begin(), live.end(), node) != live.end();
}

}  // namespace project_fakes
}  // namespace kavo::application::testing
