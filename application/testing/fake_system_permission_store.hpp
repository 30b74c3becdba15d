// System permissions held in memory. Safe from several threads.
#pragma once

#include "application/testing/fake_documents.hpp"
#include "domain/permission/system_permissions.hpp"
#include "domain/ports/system_permission_store.hpp"

namespace kavo::application::testing {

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

}  // namespace kavo::application::testing
