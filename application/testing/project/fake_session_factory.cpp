#include "application/testing/project/fake_session_factory.hpp"

#include <fmt/core.h>

#include "application/testing/one_shot.hpp"
#include "domain/testing/sequential_id_generator.hpp"

namespace kavo::application::testing {
inline namespace project_fakes {

namespace {

class LoggedSession final : public domain::AgentSession {
 public:
  LoggedSession(domain::SessionId id, std::uint64_t n, std::shared_ptr<CallLog> log,
                std::optional<domain::AgentSessionError> fail)
      : id_(id), n_(n), log_(std::move(log)), fail_(std::move(fail)) {}
  domain::SessionId id() const override { return id_; }
  std::optional<std::string> conversation_id() const override { return std::nullopt; }
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> send(
      std::string_view) override {
    return std::unexpected(domain::AgentSessionError::Io{"no turns here"});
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

 private:
  domain::SessionId id_;
  std::uint64_t n_;
  std::shared_ptr<CallLog> log_;
  std::optional<domain::AgentSessionError> fail_;
};

}  // namespace

bool FakeSessionFactory::supports(const domain::AgentProfile&) {
  log_->add("factory.supports");
  return supported;
}

Result<std::unique_ptr<domain::AgentSession>, domain::AgentSessionError> FakeSessionFactory::start(
    const domain::AgentProfile&, const domain::PreparedContext&, std::string_view,
    const domain::SessionPlan&, std::optional<std::string> agent_name, const domain::EnvPairs&,
    const std::optional<domain::SandboxPlan>&,
    const std::optional<domain::StructuredProviderLaunchPolicy>& policy) {
  log_->add("factory.start");
  if (auto e = take(fail)) return std::unexpected(*e);
  const std::uint64_t n = ++next_;
  const auto id = domain::SessionId::from_uuid(domain::testing::SequentialIdGenerator::nth(n));
  started.push_back({agent_name.value_or(""), policy, id});
  return std::make_unique<LoggedSession>(id, n, log_, fail_shutdowns);
}

}  // namespace project_fakes
}  // namespace kavo::application::testing
