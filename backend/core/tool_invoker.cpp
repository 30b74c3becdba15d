#include "backend/core/tool_invoker.hpp"

#include <fmt/core.h>

#include "application/orchestrator/service.hpp"
#include "domain/permission/tool_policy.hpp"
#include "domain/ports/mcp_tool_permission_store.hpp"
#include "domain/ports/project_store.hpp"
#include "infrastructure/orchestrator/mcp/policy.hpp"
#include "infrastructure/orchestrator/mcp/templates.hpp"
#include "infrastructure/orchestrator/mcp/tickets.hpp"
#include "infrastructure/orchestrator/mcp/tools.hpp"
#include "json/json.hpp"

namespace kavo::backend::core {

namespace {

using domain::ToolInvocationError;
using Failure = std::unexpected<ToolInvocationError>;

Failure invalid(std::string text) {
  return Failure(ToolInvocationError::InvalidArguments{std::move(text)});
}
Failure failed(std::string text) {
  return Failure(ToolInvocationError::Execution{std::move(text)});
}

Failure from_refusal(infrastructure::ToolPolicyRefusal refusal) {
  using K = infrastructure::ToolPolicyRefusal::Kind;
  switch (refusal.kind) {
    case K::InvalidArguments: return invalid(std::move(refusal.text));
    case K::Rejected: return Failure(ToolInvocationError::Rejected{std::move(refusal.text)});
    case K::Failed: break;
  }
  return failed(std::move(refusal.text));
}

std::optional<std::string_view> string_member(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  if (!value || value->kind() != json::Value::Kind::String) return std::nullopt;
  return value->as_string();
}

template <class E>
Result<std::string, ToolInvocationError> provider_answer(const std::expected<json::Value, E>& r) {
  if (r) return json::write_compact(*r);
  return failed(json::write_compact(r.error().to_value()));
}

}  // namespace

AppOpenAiToolInvoker::AppOpenAiToolInvoker(
    std::shared_ptr<application::OrchestratorService> orchestrator,
    std::shared_ptr<domain::ProjectStore> projects,
    std::shared_ptr<domain::AgentToolPolicyStore> policies,
    std::shared_ptr<domain::McpToolPermissionStore> permissions,
    std::shared_ptr<infrastructure::TicketToolProvider> tickets,
    std::shared_ptr<infrastructure::TemplateToolProvider> templates)
    : orchestrator_(std::move(orchestrator)),
      projects_(std::move(projects)),
      policies_(std::move(policies)),
      permissions_(std::move(permissions)),
      tickets_(std::move(tickets)),
      templates_(std::move(templates)) {}

std::vector<domain::ToolSpec> AppOpenAiToolInvoker::tools() {
  std::vector<domain::ToolSpec> specs;
  for (auto& def : infrastructure::catalogue()) {
    if (infrastructure::is_ticket_tool(def.name) || infrastructure::is_template_tool(def.name))
      continue;
    specs.push_back(
        {std::string(def.name), std::string(def.description), std::move(def.input_schema)});
  }
  return specs;
}

Result<std::string, ToolInvocationError> AppOpenAiToolInvoker::call(std::string_view name,
                                                                    std::string_view arguments) {
  auto parsed = json::parse(arguments);
  if (!parsed) return invalid("JSON invalide: " + parsed.error().text());
  if (parsed->kind() != json::Value::Kind::Object)
    return invalid("les arguments d'outil doivent être un objet JSON");
  const json::Value& args = *parsed;
  const auto root = string_member(args, "__kavoProjectRoot");
  if (!root) return invalid("contexte projet interne absent pour l'outil");
  const auto requester = string_member(args, "__kavoRequester");
  if (!requester) return invalid("identité requester interne absente pour l'outil");

  const auto ephemeral = policies_->get_policy(*requester);
  if (ephemeral)
    if (auto checked = infrastructure::enforce_ephemeral_policy(*ephemeral, *requester, name, args);
        !checked)
      return from_refusal(std::move(checked.error()));

  auto listed = projects_->list_projects();
  if (!listed) return failed(listed.error().message());
  const domain::Project* project = nullptr;
  for (const auto& p : *listed)
    if (p.root.text() == *root) {
      project = &p;
      break;
    }
  if (!project) return failed(fmt::format("projet introuvable pour root `{}`", *root));

  auto durable = infrastructure::durable_tool_policy(*project, *requester, ephemeral.has_value(),
                                                     *permissions_);
  if (!durable) return from_refusal(std::move(durable.error()));
  if (*durable)
    if (auto checked = infrastructure::enforce_durable_policy(**durable, *requester, name);
        !checked)
      return from_refusal(std::move(checked.error()));

  if (infrastructure::is_ticket_tool(name))
    return provider_answer(tickets_->handle_ticket_tool(*project, *requester, name, args));
  if (infrastructure::is_template_tool(name))
    return provider_answer(templates_->handle_template_tool(*project, *requester, name, args));

  auto command = infrastructure::map_tool_call(name, args, *requester);
  if (!command) {
    const auto& error = command.error().value;
    if (std::holds_alternative<infrastructure::ToolMapError::UnknownTool>(error))
      return Failure(ToolInvocationError::NotFound{std::string(name)});
    if (std::holds_alternative<infrastructure::ToolMapError::InvalidArguments>(error))
      return invalid(fmt::format("arguments invalides pour `{}`", name));
    return invalid(command.error().message());
  }
  auto outcome = orchestrator_->dispatch(*project, std::move(*command));
  if (!outcome) return failed(outcome.error().message());
  return outcome->reply ? std::move(*outcome->reply) : std::move(outcome->detail);
}

}  // namespace kavo::backend::core
