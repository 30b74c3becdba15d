// A session factory that records what it started, for the agent launch tests.
// Safe from several threads.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/permission/sandbox.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/ports/agent_session_factory.hpp"
#include "domain/ports/session_plan.hpp"
#include "domain/ports/spawn_spec.hpp"
#include "domain/profile/agent_profile.hpp"

namespace kavo::application::testing {
// Each fake set links under its own inline namespace: the sets were written
// apart and some of their names coincide.
inline namespace launch_fakes {

struct StartedSession {
  domain::AgentProfile profile;
  domain::SessionPlan plan = domain::SessionPlan::Fresh{};
  std::string working_dir;
  std::optional<std::string> agent_name;
  domain::EnvPairs env;
};

class FakeSessionFactory final : public domain::AgentSessionFactory {
 public:
  bool supports(const domain::AgentProfile& p) override { return p.structured_adapter.has_value(); }
  Result<std::unique_ptr<domain::AgentSession>, domain::AgentSessionError> start(
      const domain::AgentProfile& profile, const domain::PreparedContext& context,
      std::string_view working_dir, const domain::SessionPlan& plan,
      std::optional<std::string> agent_name, const domain::EnvPairs& env,
      const std::optional<domain::SandboxPlan>& sandbox,
      const std::optional<domain::StructuredProviderLaunchPolicy>& policy) override;

  // The provider conversation id new sessions report.
  std::optional<std::string> conversation;
  std::optional<domain::AgentSessionError> fail;
  std::vector<StartedSession> started() const;

 private:
  mutable std::mutex mutex_;
  std::vector<StartedSession> started_;
};

}  // namespace launch_fakes
}  // namespace kavo::application::testing
