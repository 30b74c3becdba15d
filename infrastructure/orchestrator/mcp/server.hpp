// The MCP server of one project: JSON-RPC 2.0 over lines, answering
// "initialize", "tools/list" and "tools/call" for the `kavo_*` tools.
// A plain value: copies share every collaborator, and each connection
// works on a copy bound to its requester.
//
//   McpServer server = McpServer(project, orchestrator)
//                          .with_events(publish)
//                          .with_tool_policies(registry);
//   server.serve_as(requester, transport, stop);   // until the connection ends
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "domain/events.hpp"
#include "domain/permission/mcp_tool_permissions.hpp"
#include "domain/permission/tool_policy.hpp"
#include "domain/project.hpp"
#include "infrastructure/orchestrator/mcp/jsonrpc.hpp"
#include "json/value.hpp"

namespace kavo::application {
class OrchestratorService;
}
namespace kavo::domain {
class McpToolPermissionStore;
}

namespace kavo::infrastructure {

class TicketToolProvider;
class TemplateToolProvider;
class ToolPolicyRegistry;
class Transport;

// Requests of one connection in flight at once; past it, reading pauses.
inline constexpr int kMaxRequestsInFlight = 64;

class McpServer {
 public:
  using EventSink = std::function<void(const domain::DomainEvent&)>;
  using ReadySink = std::function<void(const std::string& requester)>;

  McpServer(domain::Project project,
            std::shared_ptr<application::OrchestratorService> orchestrator);

  McpServer with_events(EventSink sink) &&;
  McpServer with_ready_sink(ReadySink sink) &&;
  McpServer with_ticket_tools(std::shared_ptr<TicketToolProvider> provider) &&;
  McpServer with_template_tools(std::shared_ptr<TemplateToolProvider> provider) &&;
  McpServer with_tool_policies(std::shared_ptr<ToolPolicyRegistry> registry) &&;
  McpServer with_mcp_tool_permissions(std::shared_ptr<domain::McpToolPermissionStore> store) &&;

  McpServer for_requester(std::string requester) const;
  const std::string& requester() const { return requester_; }
  const domain::Project& project() const { return project_; }
  std::optional<domain::AgentId> requester_agent_id() const;

  // Serves one connection until the peer has closed its side and every
  // request read is answered, a write fails, or `stop` is requested (then
  // the calls in flight are asked to stop and their answers dropped).
  void serve(Transport& transport, std::stop_token stop) const;
  void serve_as(std::string requester, Transport& transport, std::stop_token stop) const;

  // The answer to one received line, or none (a notification).
  std::optional<std::string> handle_line(std::string_view line, std::stop_token stop) const;

  void notify_ready() const;
  static json::Value initialize_result();
  Result<json::Value, JsonRpcError> tools_list() const;
  Result<json::Value, JsonRpcError> tools_call(const std::optional<json::Value>& params,
                                               std::stop_token stop) const;

  std::optional<domain::AgentToolPolicy> ephemeral_tool_policy() const;
  Result<void, JsonRpcError> enforce_tool_policy(const domain::AgentToolPolicy& policy,
                                                 std::string_view tool,
                                                 const json::Value& arguments) const;
  // None: no durable restriction applies to this requester.
  Result<std::optional<domain::McpToolPolicy>, JsonRpcError> durable_tool_policy() const;
  Result<void, JsonRpcError> enforce_durable_tool_policy(const domain::McpToolPolicy& policy,
                                                         std::string_view tool) const;

 private:
  domain::Project project_;
  std::string requester_;
  std::shared_ptr<application::OrchestratorService> orchestrator_;
  std::shared_ptr<const EventSink> events_;
  std::shared_ptr<const ReadySink> ready_;
  std::shared_ptr<TicketToolProvider> tickets_;
  std::shared_ptr<TemplateToolProvider> templates_;
  std::shared_ptr<ToolPolicyRegistry> policies_;
  std::shared_ptr<domain::McpToolPermissionStore> permissions_;
};

}  // namespace kavo::infrastructure
