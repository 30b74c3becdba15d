#include "backend/core/late_bound.hpp"

namespace kavo::backend::core {

void LateBoundTicketToolProvider::bind(std::shared_ptr<infrastructure::TicketToolProvider> p) {
  std::shared_ptr<infrastructure::TicketToolProvider> released;
  std::lock_guard lock(mutex_);
  released = std::exchange(bound_, std::move(p));
}

std::expected<json::Value, infrastructure::TicketToolError>
LateBoundTicketToolProvider::handle_ticket_tool(const domain::Project& project,
                                                std::string_view requester, std::string_view tool,
                                                json::Value arguments) {
  std::shared_ptr<infrastructure::TicketToolProvider> provider;
  {
    std::lock_guard lock(mutex_);
    provider = bound_;
  }
  if (!provider)
    return std::unexpected(
        infrastructure::TicketToolError::create("UNAVAILABLE", "ticket tool provider not bound"));
  return provider->handle_ticket_tool(project, requester, tool, std::move(arguments));
}

void LateBoundTemplateToolProvider::bind(std::shared_ptr<infrastructure::TemplateToolProvider> p) {
  std::shared_ptr<infrastructure::TemplateToolProvider> released;
  std::lock_guard lock(mutex_);
  released = std::exchange(bound_, std::move(p));
}

std::expected<json::Value, infrastructure::TemplateToolError>
LateBoundTemplateToolProvider::handle_template_tool(const domain::Project& project,
                                                    std::string_view requester,
                                                    std::string_view tool, json::Value arguments) {
  std::shared_ptr<infrastructure::TemplateToolProvider> provider;
  {
    std::lock_guard lock(mutex_);
    provider = bound_;
  }
  if (!provider)
    return std::unexpected(infrastructure::TemplateToolError::create(
        "UNAVAILABLE", "template tool provider not bound"));
  return provider->handle_template_tool(project, requester, tool, std::move(arguments));
}

void LateBoundOpenAiToolInvoker::bind(std::shared_ptr<domain::ToolInvoker> invoker) {
  std::shared_ptr<domain::ToolInvoker> released;
  std::lock_guard lock(mutex_);
  released = std::exchange(bound_, std::move(invoker));
}

std::shared_ptr<domain::ToolInvoker> LateBoundOpenAiToolInvoker::get() {
  std::lock_guard lock(mutex_);
  return bound_;
}

std::vector<domain::ToolSpec> LateBoundOpenAiToolInvoker::tools() {
  auto invoker = get();
  if (!invoker) return {};
  return invoker->tools();
}

Result<std::string, domain::ToolInvocationError> LateBoundOpenAiToolInvoker::call(
    std::string_view name, std::string_view arguments) {
  auto invoker = get();
  if (!invoker)
    return std::unexpected(
        domain::ToolInvocationError::Execution{std::string(domain::kToolInvokerUnbound)});
  return invoker->call(name, arguments);
}

}  // namespace kavo::backend::core
