// The structured session of a launched agent, whose every turn starts its
// program under the agent's permissions and network as they are when the
// turn starts. While they stay as they were at its start, the session of
// the launch serves; once they changed, the launch's steps run again (its
// configuration files, sandbox plan and launch policy) and a session
// started under the current ones serves from then on, resuming the
// program's conversation. A turn already running keeps what it started
// with. The id stays the first session's, so the registries and views
// that know the session go on as before.
//
//   auto session = std::make_shared<CurrentTermsSession>(std::move(started), terms,
//                                                        std::move(restarter));
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "application/error.hpp"
#include "domain/permission/permission.hpp"
#include "domain/permission/system_permissions.hpp"
#include "domain/ports/agent_session.hpp"

namespace kavo::application {

// What an agent's programs are started under, as the stores hold it: its
// effective permissions (from which its sandbox plan is compiled) and the
// network it is given.
struct LaunchTerms {
  std::optional<domain::EffectivePermissions> permissions;
  std::optional<domain::NetworkPolicy> network;

  friend bool operator==(const LaunchTerms&, const LaunchTerms&) = default;
};

// Reads an agent's terms and starts its session anew under them.
class SessionRestarter {
 public:
  struct Restarted {
    std::unique_ptr<domain::AgentSession> session;
    // What the new session was started under.
    LaunchTerms terms;
  };

  virtual ~SessionRestarter() = default;
  virtual AppResult<LaunchTerms> terms_now() = 0;
  // A session of the agent, not registered anywhere, that resumes the
  // program's `conversation` when there is one.
  virtual AppResult<Restarted> restart(std::optional<std::string> conversation) = 0;
};

class CurrentTermsSession final : public domain::AgentSession {
 public:
  CurrentTermsSession(std::unique_ptr<domain::AgentSession> first, LaunchTerms terms,
                      std::unique_ptr<SessionRestarter> restarter);

  domain::SessionId id() const override { return id_; }
  std::optional<std::string> conversation_id() const override;
  // Each turn fails with `Start` rather than run under older terms when
  // they cannot be read or the session cannot be started anew. Every turn
  // can be stopped by `shutdown`.
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> send(
      std::string_view prompt) override;
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> send_with_tap(
      std::string_view prompt, std::unique_ptr<domain::Sender<domain::ReplyEvent>> tap) override;
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> send_until_stopped(
      std::string_view prompt, std::unique_ptr<domain::Sender<domain::ReplyEvent>> tap,
      std::stop_token stop) override;
  // Ends the turns running now (each fails with `Io` kTurnStopped once its
  // program and what it started are gone) before it answers; a turn sent
  // later runs.
  Result<void, domain::AgentSessionError> shutdown() override;
  void register_children(std::shared_ptr<domain::AgentProcessRegistry> registry,
                         domain::AgentProcess process) override;
  // Kept for the session a restart starts too.
  void tell_confinement_to(Tell tell) override;

  // The session the last turn went to (the launch's, before any).
  std::shared_ptr<domain::AgentSession> serving() const;

 private:
  // The session a turn starting now goes to.
  Result<std::shared_ptr<domain::AgentSession>, domain::AgentSessionError> current();
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> turn(
      std::string_view prompt, std::unique_ptr<domain::Sender<domain::ReplyEvent>> tap,
      std::stop_token stop);

  // The turns started since the last shutdown, and the stop that ends them.
  struct Turns {
    std::stop_source stop;
    std::size_t running = 0;
  };

  const domain::SessionId id_;
  const std::unique_ptr<SessionRestarter> restarter_;
  // Held from the terms' read to the swap: two turns never both restart.
  std::mutex restart_mutex_;
  mutable std::mutex mutex_;
  std::shared_ptr<domain::AgentSession> inner_;
  LaunchTerms terms_;
  std::shared_ptr<domain::AgentProcessRegistry> registry_;
  std::optional<domain::AgentProcess> process_;
  Tell tell_;
  std::mutex turns_mutex_;
  std::condition_variable turn_ended_;
  std::shared_ptr<Turns> turns_ = std::make_shared<Turns>();
};

}  // namespace kavo::application
