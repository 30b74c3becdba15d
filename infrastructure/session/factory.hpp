// Creates the structured (headless) session that runs a profile's turns,
// chosen by the profile's structured adapter; and the tool invoker that
// HTTP chat sessions get, which tells the real invoker for which project
// and which agent each tool runs.
#pragma once

#include <memory>
#include <string>

#include "domain/ports/agent_session_factory.hpp"
#include "domain/ports/tool_invoker.hpp"

namespace kavo::infrastructure {

// Stamps every call's arguments with "__kavoProjectRoot" and
// "__kavoRequester" (replacing members of those names) and passes it on.
class ProjectScopedToolInvoker final : public domain::ToolInvoker {
 public:
  ProjectScopedToolInvoker(std::string project_root, std::string requester,
                           std::shared_ptr<domain::ToolInvoker> inner);

  std::vector<domain::ToolSpec> tools() override { return inner_->tools(); }
  // Arguments that are not a JSON object never reach the inner invoker.
  Result<std::string, domain::ToolInvocationError> call(std::string_view name,
                                                        std::string_view arguments) override;

 private:
  std::string project_root_;
  std::string requester_;
  std::shared_ptr<domain::ToolInvoker> inner_;
};

class StructuredSessionFactory final : public domain::AgentSessionFactory {
 public:
  // Without an enforcer, a sandbox plan fails the turns that carry it;
  // without a tool invoker, HTTP chat sessions offer no tools.
  StructuredSessionFactory with_sandbox_enforcer(std::shared_ptr<domain::SandboxEnforcer> e) &&;
  StructuredSessionFactory with_tool_invoker(std::shared_ptr<domain::ToolInvoker> invoker) &&;

  bool supports(const domain::AgentProfile& profile) override;
  Result<std::unique_ptr<domain::AgentSession>, domain::AgentSessionError> start(
      const domain::AgentProfile& profile, const domain::PreparedContext& context,
      std::string_view working_dir, const domain::SessionPlan& plan,
      std::optional<std::string> requester, const domain::EnvPairs& env,
      const std::optional<domain::SandboxPlan>& sandbox,
      const std::optional<domain::StructuredProviderLaunchPolicy>& policy) override;

 private:
  std::shared_ptr<domain::SandboxEnforcer> enforcer_;
  std::shared_ptr<domain::ToolInvoker> tool_invoker_;
};

}  // namespace kavo::infrastructure
