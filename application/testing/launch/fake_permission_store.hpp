// Project permissions the test sets, for the agent launch tests.
#pragma once

#include <optional>

#include "domain/permission/permission.hpp"
#include "domain/ports/permission_store.hpp"
#include "domain/project.hpp"

namespace kavo::application::testing {
// Each fake set links under its own inline namespace: the sets were written
// apart and some of their names coincide.
inline namespace launch_fakes {

class FakePermissionStore final : public domain::PermissionStore {
 public:
  domain::StoreResult<domain::ProjectPermissions> load_permissions(const domain::Project&) override;
  domain::StoreResult<void> save_permissions(const domain::Project&,
                                             const domain::ProjectPermissions&) override {
    return {};
  }
  domain::ProjectPermissions permissions;
  std::optional<domain::StoreError> fail;
};

}  // namespace launch_fakes
}  // namespace kavo::application::testing
