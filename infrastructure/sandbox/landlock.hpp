// The Landlock sandbox enforcer: turns a sandbox plan into a Landlock rule
// set bound to the calling thread and everything it starts afterwards.
// Call `enforce` on a fresh thread that then starts the child and does
// nothing else: a rule set can never be lifted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "domain/permission/sandbox.hpp"

namespace kavo::infrastructure {

// The Landlock ABI version the running kernel offers; 0 when it offers
// none (no system call, or Landlock disabled at boot).
int landlock_abi_version();

class LandlockSandbox final : public domain::SandboxEnforcer {
 public:
  domain::SandboxKind kind() const override { return domain::SandboxKind::Landlock; }
  // Applies nothing for a plan that restricts nothing. Otherwise every
  // handled class is refused outside the grants; grants on paths that
  // cannot be opened are skipped. Without Landlock a deny posture fails
  // closed and any other is `SandboxNotEnforced`.
  Result<domain::SandboxStatus, domain::SandboxError> enforce(
      const domain::SandboxPlan& plan) override;
};

inline constexpr std::string_view kLandlockFailClosed =
    "landlock unavailable on this kernel but the policy posture is Deny (fail-closed)";

std::shared_ptr<domain::SandboxEnforcer> default_enforcer();

}  // namespace kavo::infrastructure
