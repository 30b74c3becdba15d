// Slots that the core hands out before what fills them exists: the ticket
// and template tools (owned by the desktop shell, bound after the core is
// built; never in the headless mode) and the tool invoker of HTTP chat
// sessions (needs the orchestrator, which needs the session factory that
// holds the invoker). Copies of a shared slot see its binding; a call
// takes the bound object under the lock and runs without it, so a slow
// call blocks neither other calls nor a later bind.
#pragma once

#include <memory>
#include <mutex>

#include "domain/ports/tool_invoker.hpp"
#include "domain/work/conversation.hpp"
#include "infrastructure/orchestrator/mcp/templates.hpp"
#include "infrastructure/orchestrator/mcp/tickets.hpp"

namespace kavo::backend::core {

class LateBoundTicketToolProvider final : public infrastructure::TicketToolProvider {
 public:
  void bind(std::shared_ptr<infrastructure::TicketToolProvider> provider);
  // Unbound: "UNAVAILABLE" with "ticket tool provider not bound".
  std::expected<json::Value, infrastructure::TicketToolError> handle_ticket_tool(
      const domain::Project& project, std::string_view requester, std::string_view tool,
      json::Value arguments) override;

 private:
  std::mutex mutex_;
  std::shared_ptr<infrastructure::TicketToolProvider> bound_;
};

class LateBoundTemplateToolProvider final : public infrastructure::TemplateToolProvider {
 public:
  void bind(std::shared_ptr<infrastructure::TemplateToolProvider> provider);
  // Unbound: "UNAVAILABLE" with "template tool provider not bound".
  std::expected<json::Value, infrastructure::TemplateToolError> handle_template_tool(
      const domain::Project& project, std::string_view requester, std::string_view tool,
      json::Value arguments) override;

 private:
  std::mutex mutex_;
  std::shared_ptr<infrastructure::TemplateToolProvider> bound_;
};

class LateBoundOpenAiToolInvoker final : public domain::ToolInvoker {
 public:
  void bind(std::shared_ptr<domain::ToolInvoker> invoker);
  // Unbound: no tools, and every call fails as execution failed.
  std::vector<domain::ToolSpec> tools() override;
  Result<std::string, domain::ToolInvocationError> call(std::string_view name,
                                                        std::string_view arguments) override;

 private:
  std::shared_ptr<domain::ToolInvoker> get();
  std::mutex mutex_;
  std::shared_ptr<domain::ToolInvoker> bound_;
};

}  // namespace kavo::backend::core
