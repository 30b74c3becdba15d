// LaunchAgent: starts one agent of a project, or hands back the session that
// already runs it. The steps run strictly one after another: terminal size,
// manifest entry, live-session check, context document, profile, headless
// check, run folder, permissions, session plan, invocation, the gathered
// context and the embedder suggestion, context injection, local model
// server and keys, MCP wiring, projection, sandbox plan and launch policy,
// and last the start and registration.
//
// Two launches of one agent never both register: each holds the agent's
// launch guard (shared through the terminal registry by every LaunchAgent of
// the process) from its live-session check to its registration, so the
// second one's check sees the first one's session.
//
// Only a failure of the local model server step publishes
// `agentLaunchFailed`; every other failure is only returned. Nothing written
// before a failure is rolled back, but a started child is never left
// running unregistered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/agent/lifecycle/convention_file.hpp"
#include "application/agent/lifecycle/current_terms_session.hpp"
#include "application/error.hpp"
#include "domain/agent/agent.hpp"
#include "domain/agent/skill.hpp"
#include "domain/ids.hpp"
#include "domain/memory/memory.hpp"
#include "domain/permission/permission.hpp"
#include "domain/permission/system_permissions.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/session_plan.hpp"
#include "domain/profile/agent_profile.hpp"
#include "domain/profile/mcp_wiring.hpp"
#include "domain/project.hpp"
#include "domain/terminal.hpp"
#include "domain/work/conversation_log.hpp"
#include "domain/work/live_state.hpp"

namespace kavo::domain {
struct AgentManifest;
class AgentContextStore;
class AgentProcessRegistry;
class EventBus;
class FileSystem;
class IdGenerator;
class MemoryRecall;
class PermissionStore;
class SandboxEnforcer;
class ProfileStore;
class SecretStore;
class SkillStore;
class SystemPermissionStore;
}  // namespace kavo::domain

namespace kavo::application {

class CheckEmbedderSuggestion;
class EnsureLocalModelServer;
class HandoffProvider;
class LiveStateLeanProvider;
class PermissionProjectorRegistry;
class ProviderSessionProvider;
class StructuredSessions;
class TerminalSessions;

struct LaunchAgentInput {
  domain::Project project;
  domain::AgentId agent_id;
  // The layout cell that is to show the agent.
  std::optional<domain::NodeId> node_id;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  // The conversation to continue.
  std::optional<std::string> conversation_id;
  std::optional<domain::McpRuntime> mcp_runtime;
  // The caller asks for a structured headless session.
  bool headless = false;
};

struct StructuredSessionInfo {
  std::optional<std::string> conversation_id;
  domain::SessionId session_id;
  domain::AgentId agent_id;
  domain::NodeId node_id;

  friend bool operator==(const StructuredSessionInfo&, const StructuredSessionInfo&) = default;
};

struct LaunchAgentOutput {
  // The launch's own copy, as it used it; absent for a session handed back.
  std::optional<domain::AgentProfile> profile;
  domain::TerminalSession session;
  std::optional<std::string> assigned_conversation_id;
  std::optional<std::string> engine_session_id;
  // Present exactly for a structured session.
  std::optional<StructuredSessionInfo> structured_session;
};

// What the launch gathers for the agent's runtime and convention file.
struct GatheredContext {
  std::vector<domain::Skill> skills;
  std::string project_context;
  std::vector<domain::MemoryIndexEntry> memory;
  std::optional<domain::Handoff> handoff;
  std::vector<InjectedLiveRow> live_rows;
};

// The session-plan key of a structured adapter: "claude", "codex",
// "opencode", "openai-compatible".
std::string_view provider_session_key(domain::StructuredAdapter adapter);

// The record that stands for a structured session: its id, working folder
// "/", the cell, the size and the agent.
domain::TerminalSession structured_snapshot(const domain::AgentSession& session,
                                            domain::AgentId agent, domain::NodeId node,
                                            std::uint16_t rows, std::uint16_t cols);

// The required collaborators of a launch.
struct LaunchAgentPorts {
  std::shared_ptr<domain::AgentContextStore> contexts;
  std::shared_ptr<domain::ProfileStore> profiles;
  std::shared_ptr<domain::AgentRuntime> runtime;
  std::shared_ptr<domain::FileSystem> fs;
  std::shared_ptr<domain::PtyPort> pty;
  std::shared_ptr<domain::SkillStore> skills;
  std::shared_ptr<TerminalSessions> terminals;
  std::shared_ptr<domain::EventBus> events;
  std::shared_ptr<domain::IdGenerator> ids;
  std::shared_ptr<domain::MemoryRecall> memory;
  // Optional.
  std::shared_ptr<CheckEmbedderSuggestion> embedder_suggestion;
  // Optional: where started agent programs are recorded for the MCP server.
  std::shared_ptr<domain::AgentProcessRegistry> processes;
  // Optional: told of each agent terminal started, so that deliveries and
  // interrupts reach it.
  std::shared_ptr<domain::InputMediator> mediator{};
};

class LaunchAgent {
 public:
  LaunchAgent(LaunchAgentPorts ports, bool structured_required);

  // Each attaches one optional collaborator, replacing an earlier one.
  LaunchAgent with_structured(std::shared_ptr<domain::AgentSessionFactory> factory,
                              std::shared_ptr<StructuredSessions> sessions) &&;
  LaunchAgent with_permission_store(std::shared_ptr<domain::PermissionStore> store) &&;
  LaunchAgent with_system_permission_store(std::shared_ptr<domain::SystemPermissionStore> store) &&;
  LaunchAgent with_handoff_provider(std::shared_ptr<HandoffProvider> provider) &&;
  LaunchAgent with_provider_session_provider(std::shared_ptr<ProviderSessionProvider> provider) &&;
  LaunchAgent with_live_state_lean(std::shared_ptr<LiveStateLeanProvider> provider) &&;
  LaunchAgent with_permission_projectors(std::shared_ptr<PermissionProjectorRegistry> registry) &&;
  LaunchAgent with_local_model_server(std::shared_ptr<EnsureLocalModelServer> ensure) &&;
  LaunchAgent with_secret_store(std::shared_ptr<domain::SecretStore> store) &&;
  // The enforcer the launch's children are confined by, asked only whether
  // the kernel lets it confine at all; without one, it is taken to.
  LaunchAgent with_sandbox_enforcer(std::shared_ptr<domain::SandboxEnforcer> enforcer) &&;
  // The MCP runtime of an agent whose caller named none: every start and
  // restart, whichever door it comes through, reaches the project's server.
  using McpRuntimeFor =
      std::function<std::optional<domain::McpRuntime>(const domain::Project&, domain::AgentId)>;
  LaunchAgent with_mcp_runtimes(McpRuntimeFor runtimes) &&;

  // A structured session (but an HTTP chat's) is a CurrentTermsSession:
  // each of its turns starts under the agent's terms as they are then.
  AppResult<LaunchAgentOutput> execute(LaunchAgentInput input) const;

  // The agent's permissions and wanted network as the stores hold them
  // now; none of what a store is missing for.
  AppResult<LaunchTerms> terms_now(const domain::Project& project, domain::AgentId agent) const;

  // Confines `spec` as this launch would confine the agent's child: the
  // plan compiled from its effective permissions (none without a permission
  // store) over the project root, its quarters, and its temporary folder as
  // TMPDIR. Other children of the agent (its background commands) run so.
  AppResult<void> confine_like_agent(const domain::Project& project, domain::AgentId agent,
                                     domain::SpawnSpec& spec) const;

  // Publishes `agentLaunchFailed` for the agent and the error.
  void publish_agent_launch_failed(domain::AgentId agent, const AppError& error) const;

  // Step 13 without the embedder suggestion: the skills, project context,
  // memory, hand-off and live rows of the agent's launch. Only the skill
  // store and the project context can fail it.
  AppResult<GatheredContext> gather(const LaunchAgentInput& in,
                                    const domain::AgentManifest& manifest,
                                    const domain::Agent& agent,
                                    const std::string& context_text) const;

 private:
  struct Launch;

  class Restarter;

  // Steps 2 and 3: the manifest and the agent's entry.
  AppResult<void> load_agent(Launch& launch) const;
  // Steps 5 to 16, up to the start.
  AppResult<void> prepare(Launch& launch) const;
  // The launch's steps but the live-session check, and a structured
  // session started but not registered.
  AppResult<SessionRestarter::Restarted> restart_structured(
      const LaunchAgentInput& in, std::optional<std::string> conversation) const;
  // Step 4: a session handed back, none (go on), or a refusal.
  AppResult<std::optional<LaunchAgentOutput>> check_live_session(const LaunchAgentInput& in) const;
  domain::SessionPlan session_plan(const LaunchAgentInput& in, const domain::AgentProfile& profile,
                                   std::optional<std::string>& assigned) const;
  // Steps 8, 14, 15 (keys) and 16, over the launch-file functions.
  AppResult<void> prepare_run_dir(Launch& launch) const;
  AppResult<void> inject_context(Launch& launch) const;
  AppResult<void> wire_and_project(Launch& launch) const;
  AppResult<void> ensure_local_model_server(Launch& launch) const;
  AppResult<LaunchAgentOutput> start_pty(Launch& launch) const;
  AppResult<LaunchAgentOutput> launch_structured(Launch& launch) const;
  AppResult<std::unique_ptr<domain::AgentSession>> start_session(const Launch& launch) const;
  void persist_provider_session(const Launch& launch, const std::string& conversation,
                                const std::string& provider_conversation) const;

  LaunchAgentPorts ports_;
  bool structured_required_;
  std::shared_ptr<domain::AgentSessionFactory> factory_;
  std::shared_ptr<StructuredSessions> structured_;
  std::shared_ptr<domain::PermissionStore> permissions_;
  std::shared_ptr<domain::SystemPermissionStore> system_permissions_;
  std::shared_ptr<HandoffProvider> handoffs_;
  std::shared_ptr<ProviderSessionProvider> provider_sessions_;
  std::shared_ptr<LiveStateLeanProvider> live_state_;
  std::shared_ptr<PermissionProjectorRegistry> projectors_;
  std::shared_ptr<EnsureLocalModelServer> model_server_;
  std::shared_ptr<domain::SecretStore> secrets_;
  std::shared_ptr<domain::SandboxEnforcer> enforcer_;
  McpRuntimeFor mcp_runtimes_;
};

// The refusal of a conversation id that could pass for an option or carry a
// control character into the agent program's argv; none for a usable one.
std::optional<AppError> check_conversation_id(std::string_view conversation);

}  // namespace kavo::application
