#include "application/testing/launch/fake_ensurer.hpp"

namespace kavo::application::testing {
inline namespace launch_fakes {

EnsureResult FakeEnsurer::execute_inner(domain::LocalModelServerId id) {
  ++runs;
  if (before) before(id);
  return result_;
}

}  // namespace launch_fakes
}  // namespace kavo::application::testing
