#include "application/testing/fake_session_factory.hpp"

#include <fmt/core.h>

#include <utility>

#include "application/testing/one_shot.hpp"
#include "domain/testing/sequential_id_generator.hpp"

namespace kavo::application::testing {

namespace {

class LoggedSession final : public domain::AgentSession {
 public:
  LoggedSession(domain::SessionId id, std::uint64_t n, std::optional<std::string> conversation,
                std::shared_ptr<CallLog> log, std::optional<domain::AgentSessionError> fail,
                std::shared_ptr<FakeSessionFactory::Told> told)
      : id_(id),
        n_(n),
        conversation_(std::move(conversation)),
        log_(std::move(log)),
        fail_(std::move(fail)),
        told_(std::move(told)) {}
  domain::SessionId id() const override { return id_; }
  std::optional<std::string> conversation_id() const override { return conversation_; }
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> send(
      std::string_view) override {
    return std::unexpected(domain::AgentSessionError::Io{"fake session takes no turn"});
  }
  Result<void, domain::AgentSessionError> shutdown() override {
    log_->add(fmt::format("session {}.shutdown", n_));
    if (fail_) return std::unexpected(*fail_);
    return {};
  }
  void register_children(std::shared_ptr<domain::AgentProcessRegistry>,
                         domain::AgentProcess process) override {
    log_->add(fmt::format("session {}.register_children {} {}", n_, process.project_id,
                          process.requester));
  }
  void tell_confinement_to(Tell tell) override {
    std::lock_guard lock(told_->mutex);
    told_->tell = std::move(tell);
  }

 private:
  domain::SessionId id_;
  std::uint64_t n_;
  std::optional<std::string> conversation_;
  std::shared_ptr<CallLog> log_;
  std::optional<domain::AgentSessionError> fail_;
  std::shared_ptr<FakeSessionFactory::Told> told_;
};

}  // namespace

FakeSessionFactory::FakeSessionFactory(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

bool FakeSessionFactory::supports(const domain::AgentProfile& profile) {
  log_->add("factory.supports");
  std::lock_guard lock(mutex_);
  return supported.value_or(profile.structured_adapter.has_value());
}

Result<std::unique_ptr<domain::AgentSession>, domain::AgentSessionError> FakeSessionFactory::start(
    const domain::AgentProfile& profile, const domain::PreparedContext&,
    std::string_view working_dir, const domain::SessionPlan& plan,
    std::optional<std::string> agent_name, const domain::EnvPairs& env,
    const std::optional<domain::SandboxPlan>&,
    const std::optional<domain::StructuredProviderLaunchPolicy>& policy) {
  log_->add("factory.start");
  std::lock_guard lock(mutex_);
  if (auto e = take(fail)) return std::unexpected(*e);
  const std::uint64_t n = started_.size() + 1;
  const auto id = domain::SessionId::from_uuid(domain::testing::SequentialIdGenerator::nth(n));
  started_.push_back(StartedSession{profile, plan, std::string(working_dir), std::move(agent_name),
                                    env, policy, id});
  told_.push_back(std::make_shared<Told>());
  return std::make_unique<LoggedSession>(id, n, conversation, log_, fail_shutdowns, told_.back());
}

std::vector<StartedSession> FakeSessionFactory::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

bool FakeSessionFactory::tell_confinement(std::uint64_t n, const std::string& text) const {
  std::shared_ptr<Told> told;
  {
    std::lock_guard lock(mutex_);
    if (n == 0 || n > told_.size()) return false;
    told = told_[n - 1];
  }
  domain::AgentSession::Tell tell;
  {
    std::lock_guard lock(told->mutex);
    tell = told->tell;
  }
  if (!tell) return false;
  tell(text);
  return true;
}

}  // namespace kavo::application::testing
