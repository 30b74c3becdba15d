// A session factory that records what it started and logs what its sessions
// were asked. Safe from several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/testing/call_log.hpp"
#include "domain/ids.hpp"
#include "domain/permission/sandbox.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/ports/agent_session_factory.hpp"
#include "domain/ports/session_plan.hpp"
#include "domain/ports/spawn_spec.hpp"
#include "domain/profile/agent_profile.hpp"

namespace kavo::application::testing {

// What one start was given, and the id of the session it made.
struct StartedSession {
  domain::AgentProfile profile;
  domain::SessionPlan plan = domain::SessionPlan::Fresh{};
  std::string working_dir;
  std::optional<std::string> agent_name;
  domain::EnvPairs env;
  std::optional<domain::StructuredProviderLaunchPolicy> policy;
  domain::SessionId session_id;
};

// Supports the profiles with a structured adapter, unless `supported` says
// otherwise. Starts sessions whose ids are SequentialIdGenerator::nth(1),
// nth(2), ... and which report `conversation`; logs "factory.supports",
// "factory.start" and each session's "session <n>.shutdown" and
// "session <n>.register_children <project> <requester>".
class FakeSessionFactory final : public domain::AgentSessionFactory {
 public:
  explicit FakeSessionFactory(std::shared_ptr<CallLog> log = std::make_shared<CallLog>());
  bool supports(const domain::AgentProfile& profile) override;
  Result<std::unique_ptr<domain::AgentSession>, domain::AgentSessionError> start(
      const domain::AgentProfile& profile, const domain::PreparedContext& context,
      std::string_view working_dir, const domain::SessionPlan& plan,
      std::optional<std::string> agent_name, const domain::EnvPairs& env,
      const std::optional<domain::SandboxPlan>& sandbox,
      const std::optional<domain::StructuredProviderLaunchPolicy>& policy) override;
  std::vector<StartedSession> started() const;
  // Gives `text` to what session n (from 1) was last told to tell its
  // confinement's findings to, as one of its turns would; false when
  // nothing was.
  bool tell_confinement(std::uint64_t n, const std::string& text) const;
  // Where one session keeps what it was told to tell.
  struct Told {
    std::mutex mutex;
    domain::AgentSession::Tell tell;
  };

  // The provider conversation id new sessions report.
  std::optional<std::string> conversation;
  std::optional<bool> supported;
  // Answered by the next start only.
  std::optional<domain::AgentSessionError> fail;
  // Answered by every shutdown of the sessions started while it is set.
  std::optional<domain::AgentSessionError> fail_shutdowns;

 private:
  std::shared_ptr<CallLog> log_;
  mutable std::mutex mutex_;
  std::vector<StartedSession> started_;
  // What each session was told to tell, by its n less one.
  std::vector<std::shared_ptr<Told>> told_;
};

}  // namespace kavo::application::testing
