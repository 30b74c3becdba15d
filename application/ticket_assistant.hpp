// The ticket assistant: a headless agent session bound to one ticket of a
// project, allowed only the ticket tools and only that ticket's changes.
// Every open starts a new session and replaces the project's earlier
// assistant of the same ticket; closing withdraws the tool policy and
// shuts the session down.
//
// One open or close of a (project, ticket) runs at a time from its
// registry check to its registration, so a close never withdraws the
// policy of a session still being registered; a replaced session is shut
// down after that.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "application/error.hpp"
#include "domain/ids.hpp"
#include "domain/permission/tool_policy.hpp"
#include "domain/ports/agent_session_factory.hpp"
#include "domain/ports/forward.hpp"
#include "domain/profile/agent_profile.hpp"
#include "domain/project.hpp"
#include "domain/work/issue.hpp"

namespace kavo::domain {
class IssueStore;
class ProfileStore;
class AssistantContextProvider;
class StructuredSessionEnvironmentPreparer;
class AgentSessionFactory;
class AgentToolPolicyStore;
class EventBus;
class SystemPermissionStore;
class AgentProcessRegistry;
}  // namespace kavo::domain

namespace kavo::application {

class StructuredSessions;

namespace ticket_assistant {

// "ticket-assistant:<project id, 32 hex>:<number>".
std::string ticket_assistant_requester(const domain::Project& project, domain::IssueRef ref);

// The first profile of the store's list with the id; "profile {}" not
// found otherwise.
AppResult<domain::AgentProfile> find_profile(domain::ProfileStore& profiles, domain::ProfileId id);

}  // namespace ticket_assistant

struct TicketAssistantOpened {
  std::string requester;
  domain::SessionId session_id;
  domain::IssueRef issue_ref;
};

class OpenTicketAssistant {
 public:
  struct Ports {
    std::shared_ptr<domain::IssueStore> issues;
    std::shared_ptr<domain::ProfileStore> profiles;
    std::shared_ptr<domain::AssistantContextProvider> context;
    std::shared_ptr<domain::StructuredSessionEnvironmentPreparer> environment;
    std::shared_ptr<domain::AgentSessionFactory> sessions;
    std::shared_ptr<StructuredSessions> registry;
    std::shared_ptr<domain::AgentToolPolicyStore> policies;
    std::shared_ptr<domain::EventBus> events;
    // Where the assistants' session folders are made.
    std::string data_dir;
  };

  explicit OpenTicketAssistant(Ports ports) : ports_(std::move(ports)) {}

  // Replaces any store attached before.
  OpenTicketAssistant with_system_permission_store(
      std::shared_ptr<domain::SystemPermissionStore> store) &&;
  // Each child a turn starts is registered under the project and the
  // requester, which is how the MCP server knows the assistant's calls and
  // applies its policy. Without it the assistant's calls are anonymous.
  OpenTicketAssistant with_agent_processes(
      std::shared_ptr<domain::AgentProcessRegistry> processes) &&;

  // The session factory receives the requester, under which the session's
  // tool calls are authorised, and the prepared context naming the
  // project root.
  AppResult<TicketAssistantOpened> execute(const domain::Project& project, domain::IssueRef ref,
                                           domain::ProfileId profile_id);

  // For a Codex profile: workspace-write, the project root as the one
  // writable folder, network on only when the project default allows it.
  // For any other adapter: none (the environment carries no policy).
  AppResult<std::optional<domain::StructuredProviderLaunchPolicy>>
  build_ticket_assistant_structured_policy(const domain::Project& project,
                                           const domain::AgentProfile& profile,
                                           const domain::StructuredSessionEnvironment& env);

 private:
  Ports ports_;
  std::shared_ptr<domain::SystemPermissionStore> system_permissions_;
  std::shared_ptr<domain::AgentProcessRegistry> processes_;
};

struct CloseTicketAssistantPorts {
  std::shared_ptr<StructuredSessions> registry;
  std::shared_ptr<domain::AgentToolPolicyStore> policies;
  std::shared_ptr<domain::EventBus> events;
};

class CloseTicketAssistant {
 public:
  explicit CloseTicketAssistant(CloseTicketAssistantPorts ports) : ports_(std::move(ports)) {}

  // "ticket assistant #N" not found when the project has none for N, or,
  // given `session`, when N's assistant runs another session (a later open
  // replaced this one). A failed shutdown is reported after the entry and
  // policy are gone.
  AppResult<void> execute(const domain::Project& project, domain::IssueRef ref,
                          std::optional<domain::SessionId> session = std::nullopt);

 private:
  CloseTicketAssistantPorts ports_;
};

}  // namespace kavo::application
