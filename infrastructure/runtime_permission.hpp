// The runtime permission probe: observes nothing, so every project and
// agent gets the unobserved snapshot.
#pragma once

#include "domain/permission/system_permissions.hpp"
#include "domain/ports/runtime_permission_probe.hpp"

namespace kavo::infrastructure {

class ReadOnlyRuntimePermissionProbe final : public domain::RuntimePermissionProbe {
 public:
  Result<domain::RuntimePermissionSnapshot, domain::RuntimeError> probe_runtime_permissions(
      const domain::Project&, domain::AgentId) override {
    return domain::RuntimePermissionSnapshot::unobserved();
  }
};

}  // namespace kavo::infrastructure
