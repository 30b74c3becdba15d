// Project permissions held in memory, for the configuration use cases' tests.
// Safe from several threads.
#pragma once

#include "application/testing/config/fake_documents.hpp"
#include "domain/permission/permission.hpp"
#include "domain/ports/permission_store.hpp"

namespace kavo::application::testing {
// Each fake set links under its own inline namespace: the sets were written
// apart and some of their names coincide.
inline namespace config_fakes {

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

}  // namespace config_fakes
}  // namespace kavo::application::testing
