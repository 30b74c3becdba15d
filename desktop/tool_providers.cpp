#include "desktop/tool_providers.hpp"

#include "backend/core/backend_core.hpp"

namespace kavo::desktop {

std::shared_ptr<AppTicketToolProvider> ticket_tool_provider(
    const backend::core::BackendCore& core) {
  return std::make_shared<AppTicketToolProvider>(
      core.create_issue, core.read_issue, core.list_issues, core.update_issue,
      core.read_issue_carnet, core.update_issue_carnet, core.link_issues, core.unlink_issues,
      core.list_sprints);
}

std::shared_ptr<AppTemplateToolProvider> template_tool_provider(
    const backend::core::BackendCore& core) {
  return std::make_shared<AppTemplateToolProvider>(core.create_template, core.read_template,
                                                   core.list_templates, core.update_template,
                                                   core.delete_template);
}

void bind_tool_providers(backend::core::BackendCore& core) {
  core.bind_ticket_tool_provider(ticket_tool_provider(core));
  core.bind_template_tool_provider(template_tool_provider(core));
}

}  // namespace kavo::desktop
