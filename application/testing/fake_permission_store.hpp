// Project permissions held in memory. Safe from several threads.
#pragma once

#include "application/testing/fake_documents.hpp"
#include "domain/permission/permission.hpp"
#include "domain/ports/permission_store.hpp"

namespace kavo::application::testing {

class FakePermissionStore final : public domain::PermissionStore,
                                  public FakeDocuments<domain::ProjectPermissions> {
 public:
  domain::StoreResult<domain::ProjectPermissions> load_permissions(
      const domain::Project& p) override {
    return load(p);
  }
  domain::StoreResult<void> save_permissions(const domain::Project& p,
                                             const domain::ProjectPermissions& d) override {
    return save(p, d);
  }
};

}  // namespace kavo::application::testing
