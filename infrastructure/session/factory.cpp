#include "infrastructure/session/factory.hpp"

#include "base/lossy_utf8.hpp"
#include "domain/profile/agent_profile.hpp"
#include "infrastructure/session/claude.hpp"
#include "infrastructure/session/codex.hpp"
#include "infrastructure/session/openai_compat.hpp"
#include "infrastructure/session/opencode.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure {

using domain::AgentSessionError;
using domain::ToolInvocationError;
using json::Value;

namespace {

std::string last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return valid_utf8(last) ? std::string(last) : std::string();
}

}  // namespace

ProjectScopedToolInvoker::ProjectScopedToolInvoker(std::string project_root, std::string requester,
                                                   std::shared_ptr<domain::ToolInvoker> inner)
    : project_root_(std::move(project_root)),
      requester_(std::move(requester)),
      inner_(std::move(inner)) {}

Result<std::string, ToolInvocationError> ProjectScopedToolInvoker::call(
    std::string_view name, std::string_view arguments) {
  auto parsed = json::parse(arguments);
  if (!parsed)
    return std::unexpected(
        ToolInvocationError::InvalidArguments{"JSON invalide: " + parsed.error().text()});
  if (parsed->kind() != Value::Kind::Object)
    return std::unexpected(
        ToolInvocationError::InvalidArguments{"les arguments d'outil doivent être un objet JSON"});
  json::Object members = parsed->to_object();
  std::erase_if(members, [](const json::ObjectEntry& m) {
    return m.first == "__kavoProjectRoot" || m.first == "__kavoRequester";
  });
  members.emplace_back("__kavoProjectRoot", Value(project_root_));
  members.emplace_back("__kavoRequester", Value(requester_));
  Value scoped(std::move(members));
  scoped.sort_keys();
  return inner_->call(name, json::write_compact(scoped));
}

StructuredSessionFactory StructuredSessionFactory::with_sandbox_enforcer(
    std::shared_ptr<domain::SandboxEnforcer> e) && {
  enforcer_ = std::move(e);
  return std::move(*this);
}

StructuredSessionFactory StructuredSessionFactory::with_tool_invoker(
    std::shared_ptr<domain::ToolInvoker> invoker) && {
  tool_invoker_ = std::move(invoker);
  return std::move(*this);
}

bool StructuredSessionFactory::supports(const domain::AgentProfile& profile) {
  return profile.structured_adapter.has_value();
}

Result<std::unique_ptr<domain::AgentSession>, AgentSessionError> StructuredSessionFactory::start(
    const domain::AgentProfile& profile, const domain::PreparedContext& context,
    std::string_view working_dir, const domain::SessionPlan& plan,
    std::optional<std::string> requester, const domain::EnvPairs& env,
    const std::optional<domain::SandboxPlan>& sandbox,
    const std::optional<domain::StructuredProviderLaunchPolicy>& policy) {
  using domain::StructuredAdapter;
  if (!profile.structured_adapter)
    return std::unexpected(AgentSessionError::Start{
        fmt::format(fmt::runtime(domain::kNoStructuredAdapter), profile.name)});
  const domain::SessionId id = domain::SessionId::new_random();
  const std::string cwd(working_dir);
  const std::string who = requester ? *requester : last_component(working_dir);
  std::optional<std::string> resume;
  if (const auto* r = std::get_if<domain::SessionPlan::Resume>(&plan.value))
    resume = r->conversation;

  switch (*profile.structured_adapter) {
    case StructuredAdapter::Claude:
      return std::make_unique<ClaudeSdkSession>(profile.command, cwd, sandbox, id, resume,
                                                enforcer_, env);
    case StructuredAdapter::Codex: {
      CodexExecSession::Setup setup;
      setup.program = profile.command;
      setup.cwd = cwd;
      if (policy) {
        setup.sandbox_mode = policy->sandbox_mode;
        setup.writable_roots = policy->writable_roots;
        setup.network_access = !policy->network_disabled;
        setup.network_only_sandbox = policy->network_only_sandbox;
      } else {
        setup.sandbox_mode = "workspace-write";
        setup.writable_roots = {context.project_root};
      }
      setup.env = env;
      setup.sandbox = sandbox;
      return std::make_unique<CodexExecSession>(std::move(setup), id, resume, enforcer_);
    }
    case StructuredAdapter::OpenCode: {
      auto session = KAVO_TRY(
          OpenCodeSession::create(id, profile.command, profile.args, cwd, env, sandbox, enforcer_));
      return std::unique_ptr<domain::AgentSession>(std::move(session));
    }
    case StructuredAdapter::OpenAiCompatible: {
      if (!profile.chat_http)
        return std::unexpected(
            AgentSessionError::Start{fmt::format(fmt::runtime(domain::kNoChatHttp), profile.name)});
      std::shared_ptr<domain::ToolInvoker> tools;
      if (tool_invoker_)
        tools =
            std::make_shared<ProjectScopedToolInvoker>(context.project_root, who, tool_invoker_);
      auto session = KAVO_TRY(OpenAiCompatibleSession::create(id, *profile.chat_http, cwd,
                                                              context.content, std::move(tools)));
      return std::unique_ptr<domain::AgentSession>(std::move(session));
    }
  }
  return std::unexpected(AgentSessionError::Start{"unknown structured adapter"});
}

}  // namespace kavo::infrastructure
