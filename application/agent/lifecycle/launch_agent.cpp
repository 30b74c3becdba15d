#include "application/agent/lifecycle/launch_agent.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "application/agent/lifecycle/launch_failed.hpp"
#include "application/agent/lifecycle/launch_providers.hpp"
#include "application/agent/lifecycle/launch_state.hpp"
#include "application/agent/lifecycle/local_model_server.hpp"
#include "application/embedder/suggestion.hpp"
#include "application/terminal/registry.hpp"
#include "application/terminal/usecases.hpp"
#include "base/utf8.hpp"
#include "diag/diag.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/events.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/agent_processes.hpp"
#include "domain/ports/agent_runtime.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/ports/embedder_profile_store.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/id_generator.hpp"
#include "domain/ports/memory_recall.hpp"
#include "domain/ports/memory_store.hpp"
#include "domain/ports/permission_store.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/ports/pty_port.hpp"
#include "domain/ports/secret_store.hpp"
#include "domain/ports/skill_store.hpp"
#include "domain/ports/system_permission_store.hpp"

namespace kavo::application {

namespace {

AppError invalid_launch(const domain::DomainError& e) { return AppError::Invalid{e.message()}; }

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

}  // namespace

std::optional<AppError> check_conversation_id(std::string_view conversation) {
  bool bad = conversation.starts_with('-');
  for (std::size_t i = 0; !bad && i < conversation.size();) {
    const auto p = reinterpret_cast<const unsigned char*>(conversation.data()) + i;
    if (utf8_sequence_length(p, conversation.size() - i) == 0) {
      bad = true;
      break;
    }
    const DecodedChar c = decode_utf8(conversation, i);
    bad = is_control(c.value);
    i += c.length;
  }
  if (!bad) return std::nullopt;
  return AppError::Invalid{fmt::format("invalid conversation id: {}", conversation)};
}

std::string_view provider_session_key(domain::StructuredAdapter adapter) {
  return domain::provider_label(adapter);
}

domain::TerminalSession structured_snapshot(const domain::AgentSession& session,
                                            domain::AgentId agent, domain::NodeId node,
                                            std::uint16_t rows, std::uint16_t cols) {
  return domain::TerminalSession{session.id(), "/", rows, cols, node, agent};
}

LaunchAgent::LaunchAgent(LaunchAgentPorts ports, bool structured_required)
    : ports_(std::move(ports)), structured_required_(structured_required) {}

LaunchAgent LaunchAgent::with_structured(std::shared_ptr<domain::AgentSessionFactory> factory,
                                         std::shared_ptr<StructuredSessions> sessions) && {
  factory_ = std::move(factory);
  structured_ = std::move(sessions);
  return std::move(*this);
}
LaunchAgent LaunchAgent::with_permission_store(std::shared_ptr<domain::PermissionStore> store) && {
  permissions_ = std::move(store);
  return std::move(*this);
}
LaunchAgent LaunchAgent::with_system_permission_store(
    std::shared_ptr<domain::SystemPermissionStore> store) && {
  system_permissions_ = std::move(store);
  return std::move(*this);
}
LaunchAgent LaunchAgent::with_handoff_provider(std::shared_ptr<HandoffProvider> provider) && {
  handoffs_ = std::move(provider);
  return std::move(*this);
}
LaunchAgent LaunchAgent::with_provider_session_provider(
    std::shared_ptr<ProviderSessionProvider> provider) && {
  provider_sessions_ = std::move(provider);
  return std::move(*this);
}
LaunchAgent LaunchAgent::with_live_state_lean(std::shared_ptr<LiveStateLeanProvider> provider) && {
  live_state_ = std::move(provider);
  return std::move(*this);
}
LaunchAgent LaunchAgent::with_permission_projectors(
    std::shared_ptr<PermissionProjectorRegistry> registry) && {
  projectors_ = std::move(registry);
  return std::move(*this);
}
LaunchAgent LaunchAgent::with_sandbox_enforcer(
    std::shared_ptr<domain::SandboxEnforcer> enforcer) && {
  enforcer_ = std::move(enforcer);
  return std::move(*this);
}
LaunchAgent LaunchAgent::with_mcp_runtimes(McpRuntimeFor runtimes) && {
  mcp_runtimes_ = std::move(runtimes);
  return std::move(*this);
}
LaunchAgent LaunchAgent::with_local_model_server(
    std::shared_ptr<EnsureLocalModelServer> ensure) && {
  model_server_ = std::move(ensure);
  return std::move(*this);
}
LaunchAgent LaunchAgent::with_secret_store(std::shared_ptr<domain::SecretStore> store) && {
  secrets_ = std::move(store);
  return std::move(*this);
}

void LaunchAgent::publish_agent_launch_failed(domain::AgentId agent, const AppError& error) const {
  application::publish_agent_launch_failed(*ports_.events, agent, error);
}

AppResult<std::optional<LaunchAgentOutput>> LaunchAgent::check_live_session(
    const LaunchAgentInput& in) const {
  const domain::ProjectId project = in.project.id;
  const domain::AgentId agent = in.agent_id;
  TerminalSessions& terminals = *ports_.terminals;
  // An agent whose program has exited is launched anew, not re-attached.
  (void)ForgetEndedAgentTerminals({ports_.pty, ports_.terminals, ports_.events}).execute();
  if (const auto running = terminals.session_for_agent_in_project(project, agent)) {
    if (in.headless && !in.node_id) {
      diag::diag(fmt::format(
          "[launch] existing PTY kept while structured launch proceeds: agent={} pty_session={}",
          agent, *running));
    } else {
      const std::optional<domain::NodeId> known =
          terminals.node_for_agent_in_project(project, agent);
      std::optional<domain::NodeId> target;
      if (!in.conversation_id && in.node_id) {
        if (!known || *known != *in.node_id)
          return std::unexpected(AppError::AgentAlreadyRunning{agent, known.value_or(*in.node_id)});
        target = in.node_id;
      } else if (in.conversation_id) {
        target = in.node_id ? in.node_id : known;
      }
      std::optional<domain::TerminalSession> record;
      if (target) record = terminals.rebind_agent_node_in_project(project, agent, *target);
      if (!record) record = terminals.session(*running);
      if (record)
        return LaunchAgentOutput{std::nullopt, *record, std::nullopt, std::nullopt, std::nullopt};
    }
  }
  if (!structured_) return std::nullopt;
  const std::shared_ptr<domain::AgentSession> session =
      structured_->session_for_agent_in_project(project, agent);
  if (!session) return std::nullopt;
  const std::optional<domain::NodeId> known =
      structured_->node_for_agent_in_project(project, agent);
  domain::NodeId cell;
  const bool unplaced = known && known->uuid().is_nil();
  if (!in.conversation_id && in.node_id) {
    if (!unplaced && (!known || *known != *in.node_id))
      return std::unexpected(AppError::AgentAlreadyRunning{agent, known.value_or(*in.node_id)});
    structured_->rebind_agent_node_in_project(project, agent, *in.node_id);
    cell = *in.node_id;
  } else if (!in.conversation_id) {
    cell = known ? *known : domain::NodeId::new_random();
  } else if (const auto target = in.node_id ? in.node_id : known) {
    structured_->rebind_agent_node_in_project(project, agent, *target);
    cell = *target;
  } else {
    cell = domain::NodeId::new_random();
  }
  LaunchAgentOutput out;
  out.session = structured_snapshot(*session, agent, cell, in.rows, in.cols);
  out.structured_session =
      StructuredSessionInfo{session->conversation_id(), session->id(), agent, cell};
  return out;
}

AppResult<LaunchAgentOutput> LaunchAgent::execute(LaunchAgentInput input) const {
  Launch launch;
  launch.in = std::move(input);
  const LaunchAgentInput& in = launch.in;

  // 1. What the terminal and the agent program will be given.
  if (in.rows == 0 || in.cols == 0)
    return std::unexpected(invalid_launch(domain::DomainError::InvalidPtySize{in.rows, in.cols}));
  if (in.conversation_id)
    if (auto refused = check_conversation_id(*in.conversation_id))
      return std::unexpected(std::move(*refused));

  // 2, 3.
  KAVO_TRY(load_agent(launch));

  // 4. Held until the session is registered or the launch ends.
  const LaunchGuard guard = ports_.terminals->launch_guards().acquire(in.project.id, in.agent_id);
  if (auto handed = KAVO_TRY(check_live_session(in))) return std::move(*handed);

  // 5 to 16.
  KAVO_TRY(prepare(launch));

  // 17.
  if (launch.profile.structured_adapter) {
    if (factory_ && structured_) return launch_structured(launch);
    if (structured_required_)
      return std::unexpected(
          AppError::Process{"structured profile requires structured session factory"});
  }
  return start_pty(launch);
}

AppResult<void> LaunchAgent::load_agent(Launch& launch) const {
  const LaunchAgentInput& in = launch.in;
  launch.manifest = KAVO_TRY(ports_.contexts->load_manifest(in.project));
  const auto entry =
      std::find_if(launch.manifest.agents.begin(), launch.manifest.agents.end(),
                   [&](const domain::ManifestEntry& e) { return e.agent_id == in.agent_id; });
  if (entry == launch.manifest.agents.end())
    return std::unexpected(AppError::NotFound{fmt::format("agent {}", in.agent_id)});
  auto agent = entry->to_agent();
  if (!agent) return std::unexpected(invalid_launch(agent.error()));
  launch.agent = std::move(*agent);
  return {};
}

AppResult<LaunchTerms> LaunchAgent::terms_now(const domain::Project& project,
                                              domain::AgentId agent) const {
  LaunchTerms terms;
  if (permissions_) {
    const domain::ProjectPermissions doc = KAVO_TRY(permissions_->load_permissions(project));
    terms.permissions = doc.resolve_for(agent);
  }
  if (system_permissions_) {
    const domain::ProjectSystemPermissions doc =
        KAVO_TRY(system_permissions_->load_system_permissions(project));
    terms.network = doc.wanted_network_for(agent);
  }
  return terms;
}

AppResult<void> LaunchAgent::prepare(Launch& launch) const {
  const LaunchAgentInput& in = launch.in;
  if (!launch.in.mcp_runtime && mcp_runtimes_)
    launch.in.mcp_runtime = mcp_runtimes_(in.project, in.agent_id);

  // 5, 6, 7.
  launch.context_text = KAVO_TRY(ports_.contexts->read_context(in.project, in.agent_id));
  const std::vector<AgentProfile> profiles = KAVO_TRY(ports_.profiles->list());
  const auto profile = std::find_if(profiles.begin(), profiles.end(), [&](const AgentProfile& p) {
    return p.id == launch.agent.profile_id;
  });
  if (profile == profiles.end())
    return std::unexpected(
        AppError::NotFound{fmt::format("profile {} for agent", launch.agent.profile_id)});
  launch.profile = *profile;
  if (in.headless && !launch.profile.structured_adapter)
    return std::unexpected(AppError::Invalid{fmt::format(
        "agent {}: le lancement headless structuré a été demandé, mais le profil {} ne déclare "
        "pas d'adaptateur structured/headless",
        in.agent_id, launch.profile.id)});

  // 8. Run folder.
  KAVO_TRY(prepare_run_dir(launch));

  // 9. Permissions and the wanted network access.
  LaunchTerms terms = KAVO_TRY(terms_now(in.project, in.agent_id));
  launch.permissions = std::move(terms.permissions);
  launch.network = terms.network;

  // 10, 11, 12.
  launch.prepared = domain::PreparedContext{launch.context_text, launch.agent.context_path,
                                            in.project.root.text()};
  launch.plan = session_plan(in, launch.profile, launch.assigned);
  if (launch.resume && !check_conversation_id(*launch.resume))
    launch.plan = SessionPlan::Resume{*launch.resume};
  launch.spec = KAVO_TRY(ports_.runtime->prepare_invocation(launch.profile, launch.prepared,
                                                            launch.run_dir, launch.plan));

  // 13. What the agent is told.
  launch.gathered = KAVO_TRY(gather(in, launch.manifest, launch.agent, launch.context_text));
  if (ports_.embedder_suggestion)
    (void)ports_.embedder_suggestion->execute(in.project.root, in.project.id);

  // 14, 15, 16.
  KAVO_TRY(inject_context(launch));
  KAVO_TRY(ensure_local_model_server(launch));
  KAVO_TRY(wire_and_project(launch));
  return {};
}

}  // namespace kavo::application
