// Reads the permissions an agent program runs with.
//
// May be called from several threads at once. Operations that wait for a child or
// an agent block (run them on a worker thread); the others return at once.
#pragma once

#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/runtime_error.hpp"

namespace kavo::domain {

class RuntimePermissionProbe {
 public:
  virtual ~RuntimePermissionProbe() = default;
  virtual Result<RuntimePermissionSnapshot, RuntimeError> probe_runtime_permissions(
      const Project& project, AgentId agent) = 0;
};

}  // namespace kavo::domain
