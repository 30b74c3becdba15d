// The ask command: one agent (or the user) asks a target of the same
// project and waits for the answer of the target's structured turn.
#include <fmt/core.h>

#include <chrono>

#include "application/agent/lifecycle.hpp"
#include "application/agent/lifecycle/launch_agent.hpp"
#include "application/orchestrator/ask_steps.hpp"
#include "application/orchestrator/rendezvous.hpp"
#include "application/orchestrator/service_state.hpp"
#include "application/terminal/registry.hpp"
#include "base/ascii.hpp"
#include "diag/diag.hpp"
#include "domain/agent/agent.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/ports/agent_session_factory.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/ports/skill_store.hpp"
#include "domain/profile/agent_profile.hpp"

namespace kavo::application {

namespace {

inline constexpr auto kTurnLockWait = std::chrono::seconds(1200);

inline constexpr std::string_view kCycleRefused =
    "délégation ré-entrante refusée : demander à l'agent '{}' créerait un cycle d'attente "
    "inter-agents (deadlock évité)";
inline constexpr std::string_view kNoStructuredRegistry =
    "la conversation inter-agent headless n'est pas disponible : registre de sessions "
    "structurées non câblé";
inline constexpr std::string_view kNoStructuredAdapter =
    "la cible '{}' ne peut pas recevoir de conversation inter-agent : son profil ne déclare pas "
    "d'adaptateur structured/headless";

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_ascii_lower(a[i]) != to_ascii_lower(b[i])) return false;
  return true;
}

std::uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  return static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
}

}  // namespace

// Keeps an ask known to `shutdown` for as long as it runs.
class AskRegistration {
 public:
  explicit AskRegistration(OrchestratorService::Shared& shared) : shared_(shared) {
    std::lock_guard lock(shared_.asks_mutex);
    refused_ = shared_.shut_down;
    if (refused_) return;
    id_ = shared_.next_ask++;
    source_ = shared_.asks[id_];
  }
  ~AskRegistration() {
    if (refused_) return;
    {
      std::lock_guard lock(shared_.asks_mutex);
      shared_.asks.erase(id_);
    }
    shared_.asks_done.notify_all();
  }
  bool refused() const { return refused_; }
  std::stop_source& source() { return source_; }

 private:
  OrchestratorService::Shared& shared_;
  bool refused_ = false;
  std::uint64_t id_ = 0;
  std::stop_source source_{std::nostopstate};
};

AppResult<OrchestratorOutcome> OrchestratorService::handle_agent_message(
    const domain::Project& project, domain::OrchestratorCommand::AgentMessage command,
    std::stop_token stop) {
  AskRegistration registration(*shared_);
  if (registration.refused())
    return std::unexpected(AppError::Internal{std::string(kAskCancelled)});
  std::stop_source ask_stop = registration.source();
  std::stop_callback forward(stop, [&ask_stop] { ask_stop.request_stop(); });

  const auto agents = KAVO_TRY(list_agents->execute(project));
  const domain::Agent* target = nullptr;
  for (const domain::Agent& agent : agents) {
    if (same_name(agent.name, command.target)) {
      target = &agent;
      break;
    }
  }
  if (target == nullptr)
    return std::unexpected(AppError::NotFound{fmt::format("agent {}", command.target)});
  const domain::AgentId target_id = target->id;

  // The cycle test and the edge are one step, taken before the lock wait,
  // so that two agents asking each other cannot both pass it.
  std::optional<WaitEdgeGuard> edge =
      command.requester ? try_add_wait_edge(*command.requester, target_id) : std::nullopt;
  if (command.requester) {
    if (!edge) {
      diag::diag(fmt::format(
          "[rendezvous] cycle refused: requester={} -> target={} (agent {}) (deadlock évité, "
          "aucun enqueue)",
          *command.requester, command.target, target_id));
      return std::unexpected(
          AppError::Invalid{fmt::format(fmt::runtime(kCycleRefused), command.target)});
    }
  }

  const domain::ConversationId conversation =
      resolve_conversation(project, command.requester, target_id);
  std::shared_ptr<TurnLock> lock = ask_lock_for(target_id);
  diag::diag(fmt::format(
      "[rendezvous] turn-lock waiting: requester={} -> target={} (agent {}) wait_cap_ms={}",
      command.requester ? command.requester->to_string() : std::string("user"), command.target,
      target_id, std::chrono::milliseconds(kTurnLockWait).count()));
  const auto waiting_since = std::chrono::steady_clock::now();
  TurnLock::Outcome held = lock->acquire(waiting_since + kTurnLockWait, ask_stop.get_token());
  const std::uint64_t waited_ms = whole_ms(std::chrono::steady_clock::now() - waiting_since);
  if (held.status == TurnLockWait::Cancelled)
    return std::unexpected(AppError::Internal{std::string(kAskCancelled)});
  if (held.status == TurnLockWait::TimedOut) {
    diag::diag(fmt::format(
        "[rendezvous] turn-lock TIMEOUT: target={} (agent {}) waited_ms={} (tour précédent "
        "jamais relâché ?)",
        command.target, target_id, waited_ms));
    return std::unexpected(to_app_error(domain::AgentSessionError::ReplyTimeout{}));
  }
  diag::diag(fmt::format("[rendezvous] turn-lock acquired: target={} (agent {}) waited_ms={}",
                         command.target, target_id, waited_ms));

  if (!structured) return std::unexpected(AppError::Invalid{std::string(kNoStructuredRegistry)});
  std::shared_ptr<domain::AgentSession> session =
      KAVO_TRY(AskSteps::ensure_structured_session(*this, project, *target, command.target));
  bind_conversation_session(conversation, session->id());
  return AskSteps::ask_structured(*this, project, command.target, session, target_id, conversation,
                                  std::move(command.task), command.requester, ask_stop.get_token());
}

AppResult<std::shared_ptr<domain::AgentSession>> AskSteps::ensure_structured_session(
    OrchestratorService& service, const domain::Project& project, const domain::Agent& target,
    std::string_view target_name) {
  if (auto live = service.structured->session_for_agent_in_project(project.id, target.id))
    return live;
  const auto profiles = KAVO_TRY(service.profiles->list());
  const domain::AgentProfile* profile = nullptr;
  for (const domain::AgentProfile& p : profiles) {
    if (p.id == target.profile_id) {
      profile = &p;
      break;
    }
  }
  if (profile == nullptr || !profile->structured_adapter)
    return std::unexpected(
        AppError::Invalid{fmt::format(fmt::runtime(kNoStructuredAdapter), target_name)});
  std::optional<domain::McpRuntime> runtime;
  if (service.mcp_runtime_provider)
    runtime = service.mcp_runtime_provider->runtime_for(project, target.id);
  LaunchAgentInput input;
  input.project = project;
  input.agent_id = target.id;
  input.rows = 24;
  input.cols = 80;
  input.mcp_runtime = std::move(runtime);
  input.headless = true;
  KAVO_TRY(service.launch_agent->execute(std::move(input)));
  if (auto live = service.structured->session_for_agent_in_project(project.id, target.id))
    return live;
  return std::unexpected(AppError::Process{
      fmt::format("agent {} : aucune session structurée vivante après lancement", target.id)});
}

}  // namespace kavo::application
