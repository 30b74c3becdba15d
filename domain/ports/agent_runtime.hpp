// Agent runtimes: detecting an agent program and preparing its start.
//
// May be called from several threads at once. Operations that wait for a child or
// an agent block (run them on a worker thread); the others return at once.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/prepared_context.hpp"
#include "domain/ports/runtime_error.hpp"
#include "domain/ports/session_plan.hpp"
#include "domain/ports/spawn_spec.hpp"

namespace kavo::domain {

class AgentRuntime {
 public:
  virtual ~AgentRuntime() = default;
  // Whether the profile's detection command exits with 0; `Failed` when it
  // times out ("detection timed out") or cannot start.
  virtual Result<bool, RuntimeError> detect(const AgentProfile& profile) = 0;
  // The spec that starts the profile's program: its args, then a flag
  // injection's args, then the session plan's; env empty; no sandbox. An
  // empty or relative working folder is `InvalidInvocation`.
  virtual Result<SpawnSpec, RuntimeError> prepare_invocation(const AgentProfile& profile,
                                                             const PreparedContext& context,
                                                             std::string_view run_dir,
                                                             const SessionPlan& plan) = 0;
};

}  // namespace kavo::domain
