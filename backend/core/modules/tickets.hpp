// The tickets panel: tickets, their notebooks, links and agents, sprints,
// and the ticket assistant's chat.
#pragma once

#include <memory>

#include "backend/core/modules/shared.hpp"

namespace kavo::domain {
class AgentSessionFactory;
class AgentToolPolicyStore;
class AssistantContextProvider;
class IssueNumberAllocator;
class IssueStore;
class SprintStore;
class StructuredSessionEnvironmentPreparer;
class SystemPermissionStore;
}  // namespace kavo::domain
namespace kavo::application {
class CloseTicketAssistant;
class OpenTicketAssistant;
}  // namespace kavo::application
namespace kavo::application::issues {
class AssignIssueAgent;
class CreateIssue;
class DeleteIssue;
class LinkIssues;
class ListIssues;
class ReadIssue;
class ReadIssueCarnet;
class UnlinkIssues;
class UpdateIssue;
class UpdateIssueCarnet;
}  // namespace kavo::application::issues
namespace kavo::application::sprints {
class AssignTicketToSprint;
class CreateSprint;
class DeleteSprint;
class ListSprints;
class RenameSprint;
class ReorderSprints;
class UnassignTicketFromSprint;
}  // namespace kavo::application::sprints

namespace kavo::backend::core {

struct TicketsModuleDeps {
  SharedPorts ports;
  std::shared_ptr<domain::IssueStore> issues;
  std::shared_ptr<domain::IssueNumberAllocator> numbers;
  std::shared_ptr<domain::SprintStore> sprints;
  // The ticket assistant's: its context, its turn's environment and
  // session, the tool policies it registers and the system permissions of
  // its children.
  std::shared_ptr<domain::AssistantContextProvider> assistant_context;
  std::shared_ptr<domain::StructuredSessionEnvironmentPreparer> assistant_environment;
  std::shared_ptr<domain::AgentSessionFactory> sessions;
  std::shared_ptr<domain::AgentToolPolicyStore> tool_policies;
  std::shared_ptr<domain::SystemPermissionStore> system_permissions;
};

struct TicketsModule {
  explicit TicketsModule(const TicketsModuleDeps& deps);

  std::shared_ptr<application::issues::CreateIssue> create_issue;
  std::shared_ptr<application::issues::ReadIssue> read_issue;
  std::shared_ptr<application::issues::DeleteIssue> delete_issue;
  std::shared_ptr<application::issues::ListIssues> list_issues;
  std::shared_ptr<application::issues::UpdateIssue> update_issue;
  std::shared_ptr<application::issues::ReadIssueCarnet> read_issue_carnet;
  std::shared_ptr<application::issues::UpdateIssueCarnet> update_issue_carnet;
  std::shared_ptr<application::issues::LinkIssues> link_issues;
  std::shared_ptr<application::issues::UnlinkIssues> unlink_issues;
  std::shared_ptr<application::issues::AssignIssueAgent> assign_issue_agent;
  std::shared_ptr<application::sprints::CreateSprint> create_sprint;
  std::shared_ptr<application::sprints::ListSprints> list_sprints;
  std::shared_ptr<application::sprints::RenameSprint> rename_sprint;
  std::shared_ptr<application::sprints::ReorderSprints> reorder_sprints;
  std::shared_ptr<application::sprints::DeleteSprint> delete_sprint;
  std::shared_ptr<application::sprints::AssignTicketToSprint> assign_ticket_to_sprint;
  std::shared_ptr<application::sprints::UnassignTicketFromSprint> unassign_ticket_from_sprint;
  std::shared_ptr<application::OpenTicketAssistant> open_ticket_assistant;
  std::shared_ptr<application::CloseTicketAssistant> close_ticket_assistant;
};

}  // namespace kavo::backend::core
