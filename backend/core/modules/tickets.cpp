#include "backend/core/modules/tickets.hpp"

#include "application/issues/usecases.hpp"
#include "application/sprints/usecases.hpp"
#include "application/ticket_assistant.hpp"

namespace kavo::backend::core {

TicketsModule::TicketsModule(const TicketsModuleDeps& d) {
  namespace is = application::issues;
  namespace sp = application::sprints;
  const SharedPorts& p = d.ports;
  const auto& issues = d.issues;
  const auto& sprints = d.sprints;
  create_issue = std::make_shared<is::CreateIssue>(
      is::CreateIssuePorts{issues, d.numbers, p.agent_contexts, p.ids, p.clock, p.event_bus});
  read_issue = std::make_shared<is::ReadIssue>(is::ReadIssuePorts{issues});
  delete_issue = std::make_shared<is::DeleteIssue>(is::DeleteIssuePorts{issues, p.event_bus});
  list_issues = std::make_shared<is::ListIssues>(is::ListIssuesPorts{issues});
  update_issue = std::make_shared<is::UpdateIssue>(
      is::UpdateIssuePorts{issues, p.agent_contexts, p.clock, p.event_bus});
  read_issue_carnet = std::make_shared<is::ReadIssueCarnet>(is::ReadIssueCarnetPorts{issues});
  update_issue_carnet = std::make_shared<is::UpdateIssueCarnet>(
      is::UpdateIssueCarnetPorts{issues, p.clock, p.event_bus});
  link_issues = std::make_shared<is::LinkIssues>(is::LinkIssuesPorts{issues, p.clock, p.event_bus});
  unlink_issues =
      std::make_shared<is::UnlinkIssues>(is::UnlinkIssuesPorts{issues, p.clock, p.event_bus});
  assign_issue_agent = std::make_shared<is::AssignIssueAgent>(
      is::AssignIssueAgentPorts{issues, p.agent_contexts, p.clock, p.event_bus});
  create_sprint = std::make_shared<sp::CreateSprint>(
      sp::CreateSprintPorts{sprints, p.ids, p.clock, p.event_bus});
  list_sprints = std::make_shared<sp::ListSprints>(sp::ListSprintsPorts{sprints, issues});
  rename_sprint =
      std::make_shared<sp::RenameSprint>(sp::RenameSprintPorts{sprints, p.clock, p.event_bus});
  reorder_sprints =
      std::make_shared<sp::ReorderSprints>(sp::ReorderSprintsPorts{sprints, p.clock, p.event_bus});
  delete_sprint = std::make_shared<sp::DeleteSprint>(
      sp::DeleteSprintPorts{sprints, issues, p.clock, p.event_bus});
  assign_ticket_to_sprint = std::make_shared<sp::AssignTicketToSprint>(
      sp::AssignTicketToSprintPorts{sprints, issues, p.clock, p.event_bus});
  unassign_ticket_from_sprint = std::make_shared<sp::UnassignTicketFromSprint>(
      sp::UnassignTicketFromSprintPorts{issues, p.clock, p.event_bus});

  // Its turn children are registered, so the MCP server knows its calls
  // and applies its policy.
  open_ticket_assistant = std::make_shared<application::OpenTicketAssistant>(
      application::OpenTicketAssistant({issues, p.profile_store, d.assistant_context,
                                        d.assistant_environment, d.sessions, p.structured_sessions,
                                        d.tool_policies, p.event_bus, p.data_dir})
          .with_system_permission_store(d.system_permissions)
          .with_agent_processes(p.agent_processes));
  close_ticket_assistant = std::make_shared<application::CloseTicketAssistant>(
      application::CloseTicketAssistantPorts{p.structured_sessions, d.tool_policies, p.event_bus});
}

}  // namespace kavo::backend::core
