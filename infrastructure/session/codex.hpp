// The headless session of the Codex program: each turn runs "codex exec"
// once with JSON-lines output and remembers the thread it announces, so
// that the next turn resumes it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/session/process.hpp"
#include "json/value.hpp"

namespace kavo::infrastructure {

struct CodexLine {
  std::vector<domain::ReplyEvent> events;
  std::optional<std::string> thread_id;
  // Why the turn failed, from a "turn.failed" or "error" line (its `Error`
  // event is among the events too).
  std::optional<std::string> failure;
};

// Blank: nothing. Not JSON: `Decode` "ligne JSON illisible: …".
Result<CodexLine, domain::AgentSessionError> parse_codex_event(std::string_view line);

// The text of an error item: the first non-blank of the item's text,
// message and error, the line's stderr, message and error; else a fixed
// text.
std::string codex_error_message(const json::Value& line, const json::Value& item);

class CodexExecSession final : public domain::AgentSession {
 public:
  struct Setup {
    std::string program{};
    std::string cwd{};
    std::string sandbox_mode{};
    std::vector<std::string> writable_roots{};
    domain::EnvPairs env{};
    std::optional<domain::SandboxPlan> sandbox{};
    // Absent: nothing is said about network access.
    std::optional<bool> network_access{};
    // Codex's own sandbox as its network switch only (the permissions
    // profile `kCodexNetworkOnlyProfile`), for an agent Kavo confines.
    bool network_only_sandbox = false;
  };

  CodexExecSession(Setup setup, domain::SessionId id, std::optional<std::string> resume,
                   std::shared_ptr<domain::SandboxEnforcer> enforcer);

  domain::SessionId id() const override { return id_; }
  std::optional<std::string> conversation_id() const override;
  // Earlier agent messages of the turn come back as announcements, the
  // last one as `Final`.
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> send(
      std::string_view prompt) override;
  // Every agent message reaches the tap as an announcement while the turn
  // runs; the returned events then leave out the earlier ones.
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
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> send_inner(
      std::unique_ptr<domain::Sender<domain::ReplyEvent>> tap, std::string_view prompt,
      bool keep_notices, std::stop_token stop = {});

  Setup setup_;
  domain::SessionId id_;
  std::shared_ptr<domain::SandboxEnforcer> enforcer_;
  mutable std::mutex thread_mutex_;
  ChildRegistrar registrar_;
  std::optional<std::string> thread_id_;
};

}  // namespace kavo::infrastructure
