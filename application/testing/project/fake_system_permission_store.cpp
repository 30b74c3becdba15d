#include "application/testing/project/fake_system_permission_store.hpp"

#include "application/testing/one_shot.hpp"

namespace kavo::application::testing {
inline namespace project_fakes {

domain::StoreResult<domain::ProjectSystemPermissions>
FakeSystemPermissionStore::load_system_permissions(const domain::Project&) {
  if (auto e = take(fail)) return std::unexpected(*e);
  return permissions;
}

}  // namespace project_fakes
}  // namespace kavo::application::testing
