// The headless session of the OpenCode program: each turn runs
// "<command> run --format json <prompt>" once and reads its JSON lines; the
// program's standard error and exit status are checked as well. Nothing
// is resumed between turns.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "infrastructure/session/process.hpp"
#include "json/value.hpp"

namespace kavo::infrastructure {

// The words of a command, split like a shell would without expanding
// anything: quotes group, a backslash takes the next character.
Result<std::vector<std::string>, domain::AgentSessionError> split_command_prefix(
    std::string_view command);

struct OpenCodeLine {
  struct Nothing {};
  struct Text {
    std::string text;
  };
  struct Error {
    std::string message;
  };
  struct StepStart {};
  struct StepFinish {};
  std::variant<Nothing, Text, Error, StepStart, StepFinish> kind;
};

Result<OpenCodeLine, domain::AgentSessionError> parse_jsonl_event(std::string_view line);
Result<std::vector<domain::ReplyEvent>, domain::AgentSessionError> parse_jsonl_turn(
    const std::vector<std::string>& lines);
std::string opencode_error_message(const json::Value& line);

class OpenCodeSession final : public domain::AgentSession {
 public:
  static Result<std::unique_ptr<OpenCodeSession>, domain::AgentSessionError> create(
      domain::SessionId id, std::string_view command, const std::vector<std::string>& args,
      std::string cwd, domain::EnvPairs env, std::optional<domain::SandboxPlan> sandbox,
      std::shared_ptr<domain::SandboxEnforcer> enforcer);

  domain::SessionId id() const override { return id_; }
  std::optional<std::string> conversation_id() const override { return std::nullopt; }
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> send(
      std::string_view prompt) override;
  // A stop kills the turn's program (its whole process group); the tap is
  // closed once the turn has ended either way.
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
  OpenCodeSession() = default;
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> turn(
      std::string_view prompt, std::stop_token stop);

  std::string program_;
  std::vector<std::string> args_;
  std::string cwd_;
  domain::EnvPairs env_;
  domain::SessionId id_;
  std::optional<domain::SandboxPlan> sandbox_;
  std::shared_ptr<domain::SandboxEnforcer> enforcer_;
  ChildRegistrar registrar_;
};

}  // namespace kavo::infrastructure
