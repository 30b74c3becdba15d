#include "application/testing/launch_fakes.hpp"

#include <algorithm>

#include "application/testing/fakes.hpp"

namespace kavo::application::testing {
inline namespace launch_fakes {

using domain::StoreError;

domain::StoreResult<std::vector<domain::AgentProfile>> FakeProfileStore::list() {
  std::lock_guard lock(mutex_);
  ++lists;
  if (fail_list) return std::unexpected(*fail_list);
  return profiles;
}

domain::StoreResult<void> FakeProfileStore::save(const domain::AgentProfile& profile) {
  std::lock_guard lock(mutex_);
  profiles.push_back(profile);
  return {};
}

domain::StoreResult<void> FakeProfileStore::delete_(domain::ProfileId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(profiles, [&](const domain::AgentProfile& p) { return p.id == id; });
  return {};
}

domain::StoreResult<std::vector<domain::Skill>> FakeSkillStore::list(domain::SkillScope,
                                                                     const domain::ProjectPath&) {
  return skills;
}

domain::StoreResult<domain::Skill> FakeSkillStore::get(domain::SkillScope scope,
                                                       const domain::ProjectPath&,
                                                       domain::SkillId id) {
  for (const domain::Skill& s : skills)
    if (s.id == id && s.scope == scope) return s;
  if (fail) return std::unexpected(*fail);
  return std::unexpected(StoreError::NotFound{});
}

Result<domain::MemoryIndex, domain::MemoryError> FakeMemoryRecall::recall(
    const domain::ProjectPath&, const domain::RecallQuery& query) {
  std::lock_guard lock(mutex_);
  queries_.push_back(query);
  if (fail) return std::unexpected(*fail);
  return domain::MemoryIndex::of(entries);
}

std::vector<domain::RecallQuery> FakeMemoryRecall::queries() const {
  std::lock_guard lock(mutex_);
  return queries_;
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

Result<std::unique_ptr<domain::AgentSession>, domain::AgentSessionError> FakeSessionFactory::start(
    const domain::AgentProfile& profile, const domain::PreparedContext&,
    std::string_view working_dir, const domain::SessionPlan& plan,
    std::optional<std::string> agent_name, const domain::EnvPairs& env,
    const std::optional<domain::SandboxPlan>&,
    const std::optional<domain::StructuredProviderLaunchPolicy>&) {
  std::lock_guard lock(mutex_);
  if (fail) return std::unexpected(*fail);
  started_.push_back(
      StartedSession{profile, plan, std::string(working_dir), std::move(agent_name), env});
  return std::make_unique<FakeAgentSession>(domain::SessionId::new_random(), conversation);
}

std::vector<StartedSession> FakeSessionFactory::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

domain::StoreResult<std::optional<std::string>> FakeProviderSessionStore::get(
    domain::ConversationId conversation, std::string_view provider) {
  std::lock_guard lock(mutex_);
  if (fail_get) return std::unexpected(*fail_get);
  auto it = sessions_.find({conversation, std::string(provider)});
  if (it == sessions_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

domain::StoreResult<void> FakeProviderSessionStore::set(domain::ConversationId conversation,
                                                        std::string_view provider,
                                                        std::string_view session) {
  put(conversation, std::string(provider), std::string(session));
  return {};
}

void FakeProviderSessionStore::put(domain::ConversationId conversation, std::string provider,
                                   std::string session) {
  std::lock_guard lock(mutex_);
  sessions_.insert_or_assign({conversation, std::move(provider)}, std::move(session));
}

std::map<std::pair<domain::ConversationId, std::string>, std::string>
FakeProviderSessionStore::sessions() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

domain::StoreResult<domain::ProjectPermissions> FakePermissionStore::load_permissions(
    const domain::Project&) {
  if (fail) return std::unexpected(*fail);
  return permissions;
}

domain::StoreResult<domain::ProjectSystemPermissions>
FakeSystemPermissionStore::load_system_permissions(const domain::Project&) {
  if (fail) return std::unexpected(*fail);
  return permissions;
}

EnsureResult FakeEnsurer::execute_inner(domain::LocalModelServerId id) {
  ++runs;
  if (before) before(id);
  return result_;
}

domain::StoreResult<std::vector<domain::EmbedderProfile>> FakeEmbedderProfileStore::list() {
  if (fail) return std::unexpected(*fail);
  return profiles;
}

Result<domain::MemoryIndex, domain::MemoryError> FakeMemoryStore::read_index(
    const domain::ProjectPath&) {
  ++reads;
  if (fail) return std::unexpected(*fail);
  return domain::MemoryIndex::of(index);
}

void FakeProcessRegistry::register_process(std::int32_t pid, domain::AgentProcess process) {
  std::lock_guard lock(mutex_);
  processes_.insert_or_assign(pid, std::move(process));
}

void FakeProcessRegistry::remove_process(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  processes_.erase(pid);
}

std::optional<domain::AgentProcess> FakeProcessRegistry::find(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  auto it = processes_.find(pid);
  if (it == processes_.end()) return std::nullopt;
  return it->second;
}

}  // namespace launch_fakes
}  // namespace kavo::application::testing
