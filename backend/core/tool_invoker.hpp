// The tools of HTTP chat sessions, run in this process: the agent tools
// through the orchestrator, the ticket, sprint and template tools through
// their providers, each call checked against the requester's ephemeral and
// durable policies first, as the MCP server checks its calls. The session
// names the project (by root) and the requester in two hidden arguments.
#pragma once

#include <memory>

#include "domain/permission/tool_policy.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/tool_invoker.hpp"

namespace kavo::application {
class OrchestratorService;
}
namespace kavo::domain {
class AgentToolPolicyStore;
class McpToolPermissionStore;
class ProjectStore;
}  // namespace kavo::domain
namespace kavo::infrastructure {
class TemplateToolProvider;
class TicketToolProvider;
}  // namespace kavo::infrastructure

namespace kavo::backend::core {

class AppOpenAiToolInvoker final : public domain::ToolInvoker {
 public:
  AppOpenAiToolInvoker(std::shared_ptr<application::OrchestratorService> orchestrator,
                       std::shared_ptr<domain::ProjectStore> projects,
                       std::shared_ptr<domain::AgentToolPolicyStore> policies,
                       std::shared_ptr<domain::McpToolPermissionStore> permissions,
                       std::shared_ptr<infrastructure::TicketToolProvider> tickets,
                       std::shared_ptr<infrastructure::TemplateToolProvider> templates);

  // The 14 agent tools, in catalogue order.
  std::vector<domain::ToolSpec> tools() override;
  Result<std::string, domain::ToolInvocationError> call(std::string_view name,
                                                        std::string_view arguments) override;

 private:
  std::shared_ptr<application::OrchestratorService> orchestrator_;
  std::shared_ptr<domain::ProjectStore> projects_;
  std::shared_ptr<domain::AgentToolPolicyStore> policies_;
  std::shared_ptr<domain::McpToolPermissionStore> permissions_;
  std::shared_ptr<infrastructure::TicketToolProvider> tickets_;
  std::shared_ptr<infrastructure::TemplateToolProvider> templates_;
};

}  // namespace kavo::backend::core
