// A session factory that logs its sessions, for the project, ticket and sprint
// tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/testing/project/call_log.hpp"
#include "domain/ids.hpp"
#include "domain/permission/sandbox.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/ports/agent_session_factory.hpp"
#include "domain/ports/session_plan.hpp"
#include "domain/ports/spawn_spec.hpp"

namespace kavo::application::testing {
// Each fake set links under its own inline namespace: the sets were written
// apart and some of their names coincide.
inline namespace project_fakes {

// Starts sessions whose ids are SequentialIdGenerator::nth(1), nth(2), ...
// and whose shutdowns are logged ("session <n>.shutdown"); keeps what
// each start got.
class FakeSessionFactory final : public domain::AgentSessionFactory {
 public:
  explicit FakeSessionFactory(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  bool supports(const domain::AgentProfile& profile) override;
  Result<std::unique_ptr<domain::AgentSession>, domain::AgentSessionError> start(
      const domain::AgentProfile& profile, const domain::PreparedContext& context,
      std::string_view working_dir, const domain::SessionPlan& plan,
      std::optional<std::string> agent_name, const domain::EnvPairs& env,
      const std::optional<domain::SandboxPlan>& sandbox,
      const std::optional<domain::StructuredProviderLaunchPolicy>& policy) override;

  struct Started {
    std::string requester;
    std::optional<domain::StructuredProviderLaunchPolicy> policy;
    domain::SessionId session_id;
  };
  std::vector<Started> started;
  bool supported = true;
  std::optional<domain::AgentSessionError> fail;
  std::optional<domain::AgentSessionError> fail_shutdowns;

 private:
  std::shared_ptr<CallLog> log_;
  std::uint64_t next_ = 0;
};

}  // namespace project_fakes
}  // namespace kavo::application::testing
