#include "application/ticket_assistant.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "application/terminal/registry.hpp"
#include "domain/events.hpp"
#include "domain/permission/system_permissions.hpp"
#include "domain/permission/tool_policy.hpp"
#include "domain/ports/agent_processes.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/ports/assistant_context_provider.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/issue_store.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/ports/structured_session_environment_preparer.hpp"
#include "domain/ports/system_permission_store.hpp"

namespace kavo::application {

namespace ticket_assistant {

std::string ticket_assistant_requester(const domain::Project& project, domain::IssueRef ref) {
  return domain::ticket_assistant_requester(project.id, ref);
}

AppResult<domain::AgentProfile> find_profile(domain::ProfileStore& profiles, domain::ProfileId id) {
  auto list = KAVO_TRY(profiles.list());
  for (auto& p : list)
    if (p.id == id) return std::move(p);
  return std::unexpected(AppError::NotFound{fmt::format("profile {}", id)});
}

}  // namespace ticket_assistant

namespace {

// One lock per (project, ticket) for the life of the process.
std::mutex& assistant_lock(domain::ProjectId project, std::uint64_t ticket) {
  static std::mutex registry_mutex;
  static std::map<std::pair<domain::ProjectId, std::uint64_t>, std::unique_ptr<std::mutex>> locks;
  std::lock_guard lock(registry_mutex);
  auto& slot = locks[{project, ticket}];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace

OpenTicketAssistant OpenTicketAssistant::with_system_permission_store(
    std::shared_ptr<domain::SystemPermissionStore> store) && {
  system_permissions_ = std::move(store);
  return std::move(*this);
}

OpenTicketAssistant OpenTicketAssistant::with_agent_processes(
    std::shared_ptr<domain::AgentProcessRegistry> processes) && {
  processes_ = std::move(processes);
  return std::move(*this);
}

AppResult<std::optional<domain::StructuredProviderLaunchPolicy>>
OpenTicketAssistant::build_ticket_assistant_structured_policy(
    const domain::Project& project, const domain::AgentProfile& profile,
    const domain::StructuredSessionEnvironment&) {
  if (profile.structured_adapter != domain::StructuredAdapter::Codex) return std::nullopt;
  bool network = false;
  if (system_permissions_) {
    const auto permissions = KAVO_TRY(system_permissions_->load_system_permissions(project));
    network = permissions.project_default &&
              permissions.project_default->network == domain::NetworkPolicy::Allow;
  }
  return domain::StructuredProviderLaunchPolicy{"workspace-write", {project.root.text()}, !network};
}

AppResult<TicketAssistantOpened> OpenTicketAssistant::execute(const domain::Project& project,
                                                              domain::IssueRef ref,
                                                              domain::ProfileId profile_id) {
  const domain::Issue issue = KAVO_TRY(ports_.issues->get_by_ref(project.root, ref));
  const domain::AgentProfile profile =
      KAVO_TRY(ticket_assistant::find_profile(*ports_.profiles, profile_id));
  if (!ports_.sessions->supports(profile))
    return std::unexpected(AppError::Invalid{
        fmt::format("profile {} cannot start a structured ticket assistant", profile_id)});
  auto context = ports_.context->prepare_ticket_assistant_context(project, issue);
  if (!context) return std::unexpected(AppError::Store{context.error().message()});
  const std::string requester = ticket_assistant::ticket_assistant_requester(project, ref);

  std::shared_ptr<domain::AgentSession> replaced;
  domain::SessionId session_id;
  {
    std::lock_guard lock(assistant_lock(project.id, ref.number()));
    const bool earlier =
        ports_.registry->ticket_assistant_requester(project.id, ref.number()).has_value();
    ports_.policies->set_policy(requester, domain::ticket_assistant_policy(ref));
    auto withdraw = [&](AppError e) -> AppResult<TicketAssistantOpened> {
      if (!earlier) ports_.policies->clear_policy(requester);
      return std::unexpected(std::move(e));
    };
    auto env = ports_.environment->prepare_ticket_assistant(project, issue, profile, *context,
                                                            ports_.data_dir, requester);
    if (!env) return withdraw(AppError::Process{env.error()});
    auto policy = build_ticket_assistant_structured_policy(project, profile, *env);
    if (!policy) return withdraw(policy.error());
    auto started =
        ports_.sessions->start(profile, *context, env->working_dir, domain::SessionPlan::Fresh{},
                               requester, env->env, std::nullopt, *policy);
    if (!started) return withdraw(to_app_error(started.error()));
    std::shared_ptr<domain::AgentSession> session = std::move(*started);
    // Before the session is reachable, so no turn runs unregistered.
    if (processes_)
      session->register_children(processes_, domain::AgentProcess{project.id, requester});
    session_id = session->id();
    replaced = ports_.registry->insert_ticket_assistant(project.id, ref.number(), requester,
                                                        std::move(session));
  }
  if (replaced) (void)replaced->shutdown();
  ports_.events->publish(domain::DomainEvent::TicketAssistantOpened{ref, profile_id});
  return TicketAssistantOpened{requester, session_id, ref};
}

AppResult<void> CloseTicketAssistant::execute(const domain::Project& project,
                                              domain::IssueRef ref,
                                              std::optional<domain::SessionId> session) {
  std::optional<TicketAssistantEntry> entry;
  {
    std::lock_guard lock(assistant_lock(project.id, ref.number()));
    entry = ports_.registry->remove_ticket_assistant(project.id, ref.number(), session);
    if (!entry) return std::unexpected(AppError::NotFound{fmt::format("ticket assistant {}", ref)});
    ports_.policies->clear_policy(entry->requester);
  }
  if (entry->session) KAVO_TRY(entry->session->shutdown());
  ports_.events->publish(domain::DomainEvent::TicketAssistantClosed{ref});
  return {};
}

}  // namespace kavo::application
