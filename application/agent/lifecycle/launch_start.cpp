// The end of a launch: the local model server, the start of the agent in a
// pseudo-terminal or as a structured session, its registration and the
// launch event.
#include <fmt/format.h>

#include <vector>

#include "application/agent/lifecycle/current_terms_session.hpp"
#include "application/agent/lifecycle/launch_agent.hpp"
#include "application/agent/lifecycle/launch_providers.hpp"
#include "application/agent/lifecycle/launch_state.hpp"
#include "application/agent/lifecycle/local_model_server.hpp"
#include "application/terminal/registry.hpp"
#include "base/uuid.hpp"
#include "domain/events.hpp"
#include "domain/ports/agent_processes.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/input_mediator.hpp"
#include "domain/ports/provider_session_store.hpp"
#include "domain/ports/pty_port.hpp"
#include "domain/work/conversation.hpp"
#include "domain/work/mailbox.hpp"

namespace kavo::application {

AppResult<void> LaunchAgent::ensure_local_model_server(Launch& launch) const {
  domain::AgentProfile& profile = launch.profile;
  if (profile.structured_adapter != domain::StructuredAdapter::OpenCode || !profile.opencode ||
      !profile.opencode->local_model_server_id)
    return {};
  EnsureResult outcome =
      model_server_
          ? model_server_->execute(*profile.opencode->local_model_server_id)
          : EnsureResult(std::unexpected(AppError::ModelServer{
                "not_wired",
                "OpenCode profile references localModelServerId but no model server service is "
                "wired"}));
  if (!outcome) {
    publish_agent_launch_failed(launch.in.agent_id, outcome.error());
    return std::unexpected(std::move(outcome.error()));
  }
  profile.opencode->base_url = std::move(outcome->base_url);
  profile.opencode->model = std::move(outcome->model);
  return {};
}

AppResult<LaunchAgentOutput> LaunchAgent::start_pty(Launch& launch) const {
  const LaunchAgentInput& in = launch.in;
  domain::PtyPort& pty = *ports_.pty;
  const domain::SessionId id = KAVO_TRY(pty.spawn(launch.spec, in.rows, in.cols));
  if (launch.spec.context_injection && std::holds_alternative<domain::ContextInjectionPlan::Stdin>(
                                           launch.spec.context_injection->value)) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(launch.context_text.data());
    if (auto written = pty.write(id, {bytes, launch.context_text.size()}); !written) {
      // Never leave a child running that no registry knows of.
      (void)pty.kill(id);
      return std::unexpected(to_app_error(written.error()));
    }
  }
  const domain::NodeId node = in.node_id ? *in.node_id : domain::NodeId::new_random();
  domain::TerminalSession record{id, launch.spec.cwd, in.rows, in.cols, node, in.agent_id};
  ports_.terminals->insert_in_project(in.project.id, id, record);
  if (ports_.mediator)
    ports_.mediator->bind_handle_with_submit(
        {in.project.id, in.agent_id}, id,
        domain::SubmitConfig{launch.profile.submit_sequence, launch.profile.submit_delay_ms});
  if (ports_.processes)
    if (const auto pid = pty.process_id(id))
      ports_.processes->register_process(
          *pid, domain::AgentProcess{in.project.id, in.agent_id.to_string()});
  ports_.events->publish(domain::DomainEvent::AgentLaunched{in.agent_id, id});
  return LaunchAgentOutput{launch.profile, std::move(record), launch.assigned, std::nullopt,
                           std::nullopt};
}

void LaunchAgent::persist_provider_session(const Launch& launch, const std::string& conversation,
                                           const std::string& provider_conversation) const {
  if (!provider_sessions_ || !launch.profile.structured_adapter) return;
  const auto uuid = Uuid::parse(conversation);
  if (!uuid) return;
  const auto store = provider_sessions_->provider_session_store_for(launch.in.project.root.text());
  if (!store) return;
  (void)store->set(domain::ConversationId::from_uuid(*uuid),
                   provider_session_key(*launch.profile.structured_adapter), provider_conversation);
}

// A copy of the launch without the registry it registers in, which holds
// the session that holds this.
class LaunchAgent::Restarter final : public SessionRestarter {
 public:
  Restarter(const LaunchAgent& launch, LaunchAgentInput in) : launch_(launch), in_(std::move(in)) {
    launch_.structured_.reset();
  }
  AppResult<LaunchTerms> terms_now() override {
    return launch_.terms_now(in_.project, in_.agent_id);
  }
  AppResult<Restarted> restart(std::optional<std::string> conversation) override {
    return launch_.restart_structured(in_, std::move(conversation));
  }

 private:
  LaunchAgent launch_;
  LaunchAgentInput in_;
};

AppResult<std::unique_ptr<domain::AgentSession>> LaunchAgent::start_session(
    const Launch& launch) const {
  auto started = factory_->start(launch.profile, launch.prepared, launch.run_dir, launch.plan,
                                 launch.in.agent_id.to_string(), launch.spec.env,
                                 launch.spec.sandbox, launch.policy);
  if (!started) return std::unexpected(to_app_error(started.error()));
  return std::move(*started);
}

AppResult<SessionRestarter::Restarted> LaunchAgent::restart_structured(
    const LaunchAgentInput& in, std::optional<std::string> conversation) const {
  if (!factory_) return std::unexpected(AppError::Process{"no structured session factory"});
  Launch launch;
  launch.in = in;
  launch.resume = std::move(conversation);
  KAVO_TRY(load_agent(launch));
  KAVO_TRY(prepare(launch));
  if (!launch.profile.structured_adapter)
    return std::unexpected(AppError::Invalid{fmt::format(
        "agent {}: son profil {} n'a plus d'adapter structuré", in.agent_id, launch.profile.id)});
  std::unique_ptr<domain::AgentSession> session = KAVO_TRY(start_session(launch));
  return SessionRestarter::Restarted{std::move(session),
                                     LaunchTerms{launch.permissions, launch.network}};
}

AppResult<LaunchAgentOutput> LaunchAgent::launch_structured(Launch& launch) const {
  const LaunchAgentInput& in = launch.in;
  const std::string conversation =
      in.conversation_id ? *in.conversation_id
                         : domain::ConversationId::for_pair(
                               domain::AgentId::from_uuid(in.project.id.uuid()), in.agent_id)
                               .to_string();
  std::unique_ptr<domain::AgentSession> started = KAVO_TRY(start_session(launch));
  // An HTTP chat starts no program, and its history lives in its session.
  std::shared_ptr<domain::AgentSession> session;
  if (launch.profile.structured_adapter == domain::StructuredAdapter::OpenAiCompatible)
    session = std::move(started);
  else
    session = std::make_shared<CurrentTermsSession>(std::move(started),
                                                    LaunchTerms{launch.permissions, launch.network},
                                                    std::make_unique<Restarter>(*this, in));
  // Each turn's child, like a terminal's, tells the MCP server its caller.
  if (ports_.processes)
    session->register_children(ports_.processes,
                               domain::AgentProcess{in.project.id, in.agent_id.to_string()});
  const domain::SessionId id = session->id();
  // No terminal shows these turns: what their confinement finds reaches
  // the window as an event.
  session->tell_confinement_to(
      [events = ports_.events, agent = in.agent_id, id](const std::string& text) {
        events->publish(domain::DomainEvent::AgentSandboxNotice{agent, id, text});
      });
  // A headless start is shown by no cell (the nil one): the first cell
  // that opens the agent takes it.
  const domain::NodeId node = in.node_id    ? *in.node_id
                              : in.headless ? domain::NodeId()
                                            : domain::NodeId::new_random();
  structured_->insert_in_project(in.project.id, session, in.agent_id, node);
  const std::optional<std::string> provider_conversation = session->conversation_id();
  if (provider_conversation) persist_provider_session(launch, conversation, *provider_conversation);
  LaunchAgentOutput out;
  out.session = structured_snapshot(*session, in.agent_id, node, in.rows, in.cols);
  ports_.events->publish(domain::DomainEvent::AgentLaunched{in.agent_id, id});
  out.profile = launch.profile;
  out.assigned_conversation_id = conversation;
  out.engine_session_id = provider_conversation;
  out.structured_session = StructuredSessionInfo{provider_conversation, id, in.agent_id, node};
  return out;
}

}  // namespace kavo::application
