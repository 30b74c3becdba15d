// Starts structured agent sessions.
//
// May be called from several threads at once. Operations that wait for a child or
// an agent block (run them on a worker thread); the others return at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "domain/permission/sandbox.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/prepared_context.hpp"
#include "domain/ports/session_plan.hpp"
#include "domain/ports/spawn_spec.hpp"

namespace kavo::domain {

// Launch constraints of a structured Codex session. Without one the
// factory uses "workspace-write" with the project root writable.
struct StructuredProviderLaunchPolicy {
  // "workspace-write", "read-only" or "danger-full-access"; empty with
  // `network_only_sandbox`.
  std::string sandbox_mode;
  std::vector<std::string> writable_roots;
  bool network_disabled = false;
  // Kavo confines the agent and its commands must not reach the network:
  // the program's own sandbox keeps only its network switch, which needs
  // no mounts.
  bool network_only_sandbox = false;

  friend bool operator==(const StructuredProviderLaunchPolicy&,
                         const StructuredProviderLaunchPolicy&) = default;
};

// The French texts of `start` for a profile without a structured adapter
// and for an OpenAI-compatible one without HTTP chat settings; the
// profile's name fills the braces.
inline constexpr std::string_view kNoStructuredAdapter =
    "le profil « {} » n'a pas d'adapter structuré";
inline constexpr std::string_view kNoChatHttp =
    "le profil « {} » n'a pas de configuration chatHttp";

class AgentSessionFactory {
 public:
  virtual ~AgentSessionFactory() = default;
  // True when the profile has a structured adapter.
  virtual bool supports(const AgentProfile& profile) = 0;
  // A new session with a new random id, running no turn yet. `agent_name`
  // defaults to the last component of `working_dir`. The context's text is
  // the system prompt of HTTP chat sessions.
  virtual Result<std::unique_ptr<AgentSession>, AgentSessionError> start(
      const AgentProfile& profile, const PreparedContext& context, std::string_view working_dir,
      const SessionPlan& plan, std::optional<std::string> agent_name, const EnvPairs& env,
      const std::optional<SandboxPlan>& sandbox,
      const std::optional<StructuredProviderLaunchPolicy>& policy) = 0;
};

}  // namespace kavo::domain
