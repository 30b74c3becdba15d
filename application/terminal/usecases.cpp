#include "application/terminal/usecases.hpp"

#include <fmt/core.h>

#include <cstdlib>

#include "base/lossy_utf8.hpp"
#include "diag/diag.hpp"
#include "domain/error.hpp"
#include "domain/events.hpp"
#include "domain/permission/missed_grant.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/pty_port.hpp"
#include "domain/validation.hpp"

namespace kavo::application {

namespace {


std::optional<AppError> check_size(std::uint16_t rows, std::uint16_t cols) {
  if (rows > 0 && cols > 0) return std::nullopt;
  return invalid(domain::DomainError::InvalidPtySize{rows, cols});
}

AppError unknown_terminal(domain::SessionId id) {
  return AppError::NotFound{fmt::format("terminal session {}", id)};
}

}  // namespace

std::string default_shell() {
  const char* shell = std::getenv("SHELL");
  if (shell != nullptr && valid_utf8(shell)) return shell;
  return "/bin/sh";
}

AppResult<OpenTerminalOutput> OpenTerminal::execute(const OpenTerminalInput& input) {
  if (auto ok = domain::validation::non_empty(input.cwd, "project.root"); !ok)
    return std::unexpected(invalid(ok.error()));
  if (!domain::validation::is_absolute_slash_unc_or_drive(input.cwd))
    return std::unexpected(invalid(domain::DomainError::PathNotAbsolute{input.cwd}));
  if (auto e = check_size(input.rows, input.cols)) return std::unexpected(*e);

  domain::SpawnSpec spec;
  spec.program = input.command ? *input.command : default_shell();
  spec.args = input.args;
  spec.cwd = input.cwd;
  const domain::SessionId id = KAVO_TRY(ports_.pty->spawn(spec, input.rows, input.cols));

  domain::TerminalSession session{
      id, input.cwd, input.rows, input.cols, domain::NodeId::new_random(), std::nullopt};
  ports_.terminals->insert(id, session);
  ports_.events->publish(domain::DomainEvent::PtyOutput{id, {}});
  return session;
}

namespace {

void announce_exit(domain::EventBus* events, const domain::TerminalSession& session,
                   std::optional<std::int32_t> code,
                   std::optional<std::string> reason = std::nullopt) {
  if (events == nullptr || !session.agent_id) return;
  events->publish(domain::DomainEvent::AgentExited{*session.agent_id, code.value_or(-1), session.id,
                                                   std::move(reason)});
}

}  // namespace

AppResult<domain::ExitStatus> CloseTerminal::execute(domain::SessionId session_id) {
  auto taken = ports_.terminals->take(session_id);
  if (!taken) {
    // An ended agent's terminal, forgotten by the sweep, still holds its
    // history: closed, it goes.
    if (auto dropped = ports_.pty->kill(session_id)) return *dropped;
    return std::unexpected(unknown_terminal(session_id));
  }
  auto killed = ports_.pty->kill(taken->entry.handle);
  if (!killed) {
    if (!std::holds_alternative<domain::PtyError::HandleNotFound>(killed.error().value))
      ports_.terminals->restore(std::move(*taken));
    else
      announce_exit(ports_.events.get(), taken->entry.session, std::nullopt);
    return std::unexpected(to_app_error(killed.error()));
  }
  announce_exit(ports_.events.get(), taken->entry.session, killed->code);
  return *killed;
}

std::vector<EndedAgentTerminal> ForgetEndedAgentTerminals::execute() {
  std::vector<EndedAgentTerminal> ended;
  for (const TerminalEntry& entry : ports_.terminals->agent_entries()) {
    auto status = ports_.pty->try_wait(entry.handle);
    std::optional<std::int32_t> code;
    if (status) {
      if (!*status) continue;
      code = (*status)->code;
    } else if (!std::holds_alternative<domain::PtyError::HandleNotFound>(status.error().value)) {
      continue;
    }
    // Whoever takes it first announces it: a close, or another sweep.
    auto taken = ports_.terminals->take(entry.session.id);
    if (!taken) continue;
    std::optional<std::string> reason = stopped_at_start(taken->entry, code);
    // Its terminal, reader and keepers are needed no more; its history is
    // for a page that attaches again.
    ports_.pty->let_go(entry.handle);
    announce_exit(ports_.events.get(), taken->entry.session, code, reason);
    ended.push_back(
        {entry.project_id, *entry.session.agent_id, entry.session.id, code, std::move(reason)});
  }
  return ended;
}

std::optional<std::string> ForgetEndedAgentTerminals::stopped_at_start(
    const TerminalEntry& entry, std::optional<std::int32_t> code) const {
  if (code.value_or(0) == 0) return std::nullopt;
  if (std::chrono::steady_clock::now() - entry.registered > start_window_) return std::nullopt;
  const std::optional<domain::SandboxPlan> plan = ports_.pty->confinement(entry.handle);
  if (!plan) return std::nullopt;
  auto output = ports_.pty->scrollback(entry.handle);
  if (!output) return std::nullopt;
  const std::string text =
      lossy_utf8(std::string_view(reinterpret_cast<const char*>(output->data()), output->size()));
  const std::string said = domain::missed_grants_text(domain::missed_grants(*plan, text));
  if (said.empty()) return std::nullopt;
  std::string reason = "stopped at its start: " + said;
  diag::diag(fmt::format("[launch] agent {} {}", *entry.session.agent_id, reason));
  return reason;
}

AppResult<void> ResizeTerminal::execute(const ResizeTerminalInput& input) {
  if (auto e = check_size(input.rows, input.cols)) return std::unexpected(*e);
  auto handle = ports_.terminals->handle(input.session_id);
  if (!handle) return std::unexpected(unknown_terminal(input.session_id));
  KAVO_TRY(ports_.pty->resize(*handle, input.rows, input.cols));
  return {};
}

AppResult<void> WriteToTerminal::execute(const WriteToTerminalInput& input) {
  auto handle = ports_.terminals->handle(input.session_id);
  if (!handle) return std::unexpected(unknown_terminal(input.session_id));
  KAVO_TRY(ports_.pty->write(*handle, input.data));
  return {};
}

}  // namespace kavo::application
