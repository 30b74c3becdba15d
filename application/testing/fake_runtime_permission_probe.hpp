// A runtime permission probe. Safe from several threads.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "domain/permission/system_permissions.hpp"
#include "domain/ports/runtime_error.hpp"
#include "domain/ports/runtime_permission_probe.hpp"

namespace kavo::application::testing {

// Answers `snapshot`, or fails once with `fail`; counts the questions.
class FakeRuntimePermissionProbe final : public domain::RuntimePermissionProbe {
 public:
  Result<domain::RuntimePermissionSnapshot, domain::RuntimeError> probe_runtime_permissions(
      const domain::Project&, domain::AgentId) override {
    std::lock_guard lock(mutex_);
    ++probes;
    if (auto e = std::exchange(fail, std::nullopt)) return std::unexpected(*e);
    return snapshot;
  }
  domain::RuntimePermissionSnapshot snapshot = domain::RuntimePermissionSnapshot::unobserved();
  std::optional<domain::RuntimeError> fail;
  int probes = 0;

 private:
  std::mutex mutex_;
};

}  // namespace kavo::application::testing
