#include "desktop/tool_providers.hpp"

#include "backend/core/backend_core.hpp"
#include "backend/core/modules/templates.hpp"
#include "backend/core/modules/tickets.hpp"

namespace kavo::desktop {

std::shared_ptr<AppTicketToolProvider> ticket_tool_provider(
    const backend::core::BackendCore& core) {
  return std::make_shared<AppTicketToolProvider>(
      core.tickets->create_issue, core.tickets->read_issue, core.tickets->list_issues,
      core.tickets->update_issue, core.tickets->read_issue_carnet,
      core.tickets->update_issue_carnet, core.tickets->link_issues, core.tickets->unlink_issues,
      core.tickets->list_sprints);
}

std::shared_ptr<AppTemplateToolProvider> template_tool_provider(
    const backend::core::BackendCore& core) {
  return std::make_shared<AppTemplateToolProvider>(
      core.templates->create_template, core.templates->read_template,
      core.templates->list_templates, core.templates->update_template,
      core.templates->delete_template);
}

void bind_tool_providers(backend::core::BackendCore& core) {
  core.bind_ticket_tool_provider(ticket_tool_provider(core));
  core.bind_template_tool_provider(template_tool_provider(core));
}

}  // namespace kavo::desktop
