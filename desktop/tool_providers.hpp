// The agents' ticket and template tools over the backend core's own use
// cases. The windowed start-up binds them into the core's late-bound
// slots; until then the core's MCP servers answer those tools
// "UNAVAILABLE".
#pragma once

#include <memory>

#include "desktop/templates.hpp"
#include "desktop/tickets.hpp"

namespace kavo::backend::core {
class BackendCore;
}

namespace kavo::desktop {

std::shared_ptr<AppTicketToolProvider> ticket_tool_provider(const backend::core::BackendCore& core);
std::shared_ptr<AppTemplateToolProvider> template_tool_provider(
    const backend::core::BackendCore& core);

// Both, into the core's slots.
void bind_tool_providers(backend::core::BackendCore& core);

}  // namespace kavo::desktop
