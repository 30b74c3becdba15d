#include "application/testing/launch/fake_system_permission_store.hpp"

namespace kavo::application::testing {
inline namespace launch_fakes {

domain::StoreResult<domain::ProjectSystemPermissions>
FakeSystemPermissionStore::load_system_permissions(const domain::Project&) {
  if (fail) return std::unexpected(*fail);
  return permissions;
}

}  // namespace launch_fakes
}  // namespace kavo::application::testing
