#include "application/testing/fake_agent_runtime.hpp"

#include <algorithm>
#include <stdexcept>

namespace kavo::application::testing {

Result<bool, domain::RuntimeError> FakeAgentRuntime::detect(const domain::AgentProfile& profile) {
  const auto has = [&](const std::vector<std::string>& names) {
    return std::find(names.begin(), names.end(), profile.name) != names.end();
  };
  if (has(throws)) throw std::runtime_error("detector crashed on " + profile.name);
  if (has(errors)) return std::unexpected(domain::RuntimeError::Failed{"detection timed out"});
  return has(available);
}

Result<domain::SpawnSpec, domain::RuntimeError> FakeAgentRuntime::prepare_invocation(
    const domain::AgentProfile& profile, const domain::PreparedContext&, std::string_view run_dir,
    const domain::SessionPlan& plan) {
  std::lock_guard lock(mutex_);
  plans_.push_back(plan);
  if (fail) return std::unexpected(*fail);
  domain::SpawnSpec spec;
  spec.program = profile.command;
  spec.args = profile.args;
  spec.cwd = std::string(run_dir);
  if (const auto* resume = std::get_if<domain::SessionPlan::Resume>(&plan.value);
      resume && profile.session) {
    spec.args.push_back(profile.session->resume_flag);
    spec.args.push_back(resume->conversation);
  }
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, domain::ContextInjection::ConventionFile>)
          spec.context_injection = domain::ContextInjectionPlan::ConventionFile{c.target};
        else if constexpr (std::is_same_v<C, domain::ContextInjection::Stdin>)
          spec.context_injection = domain::ContextInjectionPlan::Stdin{};
        else if constexpr (std::is_same_v<C, domain::ContextInjection::Env>)
          spec.context_injection = domain::ContextInjectionPlan::Env{c.var};
        else
          spec.context_injection = domain::ContextInjectionPlan::Flag{{c.flag}};
      },
      profile.context_injection.value);
  return spec;
}

std::vector<domain::SessionPlan> FakeAgentRuntime::plans() const {
  std::lock_guard lock(mutex_);
  return plans_;
}

}  // namespace kavo::application::testing
