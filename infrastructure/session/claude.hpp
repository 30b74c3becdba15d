// The headless session of the Claude Code program: each turn runs the
// program once with the prompt, reads its stream-json lines and remembers
// the conversation id so that the next turn resumes it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/session/process.hpp"
#include "json/value.hpp"

namespace kavo::infrastructure {

// The events of one stream-json line and the conversation id it carries.
struct ClaudeLine {
  std::vector<domain::ReplyEvent> events;
  std::optional<std::string> session_id;
};

// Blank: nothing. Not JSON: `Decode` "ligne JSON illisible: …".
Result<ClaudeLine, domain::AgentSessionError> parse_claude_event(std::string_view line);

// The reset time of a "rate_limit_info" object, in milliseconds; the first
// reset key present decides.
std::optional<std::int64_t> parse_reset_ms(const json::Value& info);

class ClaudeSdkSession final : public domain::AgentSession {
 public:
  // `env` is set over the inherited environment of each turn's program.
  ClaudeSdkSession(std::string command, std::string cwd, std::optional<domain::SandboxPlan> sandbox,
                   domain::SessionId id, std::optional<std::string> resume,
                   std::shared_ptr<domain::SandboxEnforcer> enforcer, domain::EnvPairs env = {});

  domain::SessionId id() const override { return id_; }
  std::optional<std::string> conversation_id() const override;
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> send(
      std::string_view prompt) override;
  // Each text block of the assistant reaches the tap as an announcement
  // while the turn runs.
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> send_with_tap(
      std::string_view prompt, std::unique_ptr<domain::Sender<domain::ReplyEvent>> tap) override;
  // A stop kills the turn's program (its whole process group).
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> send_until_stopped(
      std::string_view prompt, std::unique_ptr<domain::Sender<domain::ReplyEvent>> tap,
      std::stop_token stop) override;
  Result<void, domain::AgentSessionError> shutdown() override { return {}; }
  void register_children(std::shared_ptr<domain::AgentProcessRegistry> registry,
                         domain::AgentProcess process) override {
    registrar_.set(std::move(registry), std::move(process));
  }
  void tell_confinement_to(Tell tell) override { registrar_.set_tell(std::move(tell)); }

  SpawnLine build_spawn_line(std::string_view prompt) const;

 private:
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> turn(
      std::string_view prompt, std::unique_ptr<domain::Sender<domain::ReplyEvent>> tap,
      std::stop_token stop = {});

  std::string command_;
  std::string cwd_;
  domain::EnvPairs env_;
  std::optional<domain::SandboxPlan> sandbox_;
  domain::SessionId id_;
  mutable std::mutex provider_mutex_;
  std::optional<std::string> provider_session_;
  std::shared_ptr<domain::SandboxEnforcer> enforcer_;
  ChildRegistrar registrar_;
};

}  // namespace kavo::infrastructure
