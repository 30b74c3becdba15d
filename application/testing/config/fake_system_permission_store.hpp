// System permissions held in memory, for the configuration use cases' tests.
// Safe from several threads.
#pragma once

#include "application/testing/config/fake_documents.hpp"
#include "domain/permission/system_permissions.hpp"
#include "domain/ports/system_permission_store.hpp"

namespace kavo::application::testing {
// Each fake set links under its own inline namespace: the sets were written
// apart and some of their names coincide.
inline namespace config_fakes {

class FakeSystemPermissionStore final : public domain::SystemPermissionStore,
                                        public FakeDocuments<domain::ProjectSystemPermissions> {
 public:
  domain::StoreResult<domain::ProjectSystemPermissions> load_system_permissions(
      const domain::Project& p) override {
    return load(p);
  }
  domain::StoreResult<void> save_system_permissions(
      const domain::Project& p, const domain::ProjectSystemPermissions& d) override {
    return save(p, d);
  }
};

}  // namespace config_fakes
}  // namespace kavo::application::testing
