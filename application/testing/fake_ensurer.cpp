#include "application/testing/fake_ensurer.hpp"

namespace kavo::application::testing {

EnsureResult FakeEnsurer::execute_inner(domain::LocalModelServerId id) {
  ++runs;
  if (before) before(id);
  return result_;
}

}  // namespace kavo::application::testing
