// System permissions the test sets, for the agent launch tests.
#pragma once

#include <optional>

#include "domain/permission/system_permissions.hpp"
#include "domain/ports/system_permission_store.hpp"
#include "domain/project.hpp"

namespace kavo::application::testing {
// Each fake set links under its own inline namespace: the sets were written
// apart and some of their names coincide.
inline namespace launch_fakes {

class FakeSystemPermissionStore final : public domain::SystemPermissionStore {
 public:
  domain::StoreResult<domain::ProjectSystemPermissions> load_system_permissions(
      const domain::Project&) override;
  domain::StoreResult<void> save_system_permissions(
      const domain::Project&, const domain::ProjectSystemPermissions&) override {
    return {};
  }
  domain::ProjectSystemPermissions permissions;
  std::optional<domain::StoreError> fail;
};

}  // namespace launch_fakes
}  // namespace kavo::application::testing
