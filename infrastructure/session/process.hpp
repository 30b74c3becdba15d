// The turn runner shared by the structured command-line sessions: one
// short-lived child per turn, started (when a sandbox plan is given) from a
// thread that first confines itself, its output read line by line while
// its input is written and its standard error drained, all at once, so
// that no pipe can fill up and stall the child.
//
//   auto lines = run_turn(line, std::nullopt, enforcer);
#pragma once

#include <fmt/core.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "domain/ports/agent_processes.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/ports/exit_status.hpp"
#include "domain/ports/spawn_spec.hpp"
#include "domain/work/conversation.hpp"
#include "infrastructure/scheduler/channel.hpp"

namespace kavo::infrastructure {

// Whom a turn's child is registered for while it runs.
struct ChildRegistration {
  std::shared_ptr<domain::AgentProcessRegistry> registry;
  domain::AgentProcess process;

  friend bool operator==(const ChildRegistration&, const ChildRegistration&) = default;
};

// A session's registration of its turns' children, set once the session
// has started while turns may already run on other threads.
class ChildRegistrar {
 public:
  void set(std::shared_ptr<domain::AgentProcessRegistry> registry, domain::AgentProcess process) {
    std::lock_guard lock(mutex_);
    registration_ = ChildRegistration{std::move(registry), std::move(process)};
  }
  std::optional<ChildRegistration> get() const {
    std::lock_guard lock(mutex_);
    return registration_;
  }
  void set_tell(domain::AgentSession::Tell tell) {
    std::lock_guard lock(mutex_);
    tell_ = tell ? std::make_shared<const domain::AgentSession::Tell>(std::move(tell)) : nullptr;
  }
  std::shared_ptr<const domain::AgentSession::Tell> tell() const {
    std::lock_guard lock(mutex_);
    return tell_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<ChildRegistration> registration_;
  std::shared_ptr<const domain::AgentSession::Tell> tell_;
};

// One turn's child process.
struct SpawnLine {
  // A bare name is looked up on PATH.
  std::string program{};
  std::vector<std::string> args{};
  // "" and "/" keep the current folder.
  std::string cwd{};
  // Set over the inherited environment, in order.
  domain::EnvPairs env{};
  // Written to the child's standard input, which is then closed; absent:
  // closed at once.
  std::optional<std::string> stdin_text{};
  std::optional<domain::SandboxPlan> sandbox{};
  // Registered once started, removed once it has ended.
  std::optional<ChildRegistration> registration{};
  // Told what its confinement finds while it runs and as it ends (see
  // domain::AgentSession::tell_confinement_to); logged either way.
  std::shared_ptr<const domain::AgentSession::Tell> tell{};

  friend bool operator==(const SpawnLine&, const SpawnLine&) = default;
};

// How one child ended and what it printed.
struct ChildRun {
  // Standard output split at "\n", a "\r" before it removed; the last line
  // is kept without its "\n".
  std::vector<std::string> lines;
  // Empty unless kept.
  std::string stderr_text;
  domain::ExitStatus status;
  // "exit status: N", "signal: N", or "exit status lost" when someone else
  // reaped the child first.
  std::string status_text;
  // For a confined child that failed: what its standard error reports its
  // confinement refused it that its plan does not grant
  // (domain::missed_grants_text); empty otherwise.
  std::string refused;
};

// How much of a child's standard error is kept: its end, where programs
// say why they stopped.
inline constexpr std::size_t kStderrKept = 64 * 1024;

struct ChildOptions {
  // Standard input from /dev/null instead of a pipe.
  bool null_stdin = false;
  // Keep the last kStderrKept bytes of standard error (read to its end)
  // instead of discarding it.
  bool keep_stderr = false;
  // Called with each line as soon as it is read.
  std::function<void(const std::string&)> on_line;
  // When it fires the child's process group is killed and reaped, and the
  // run fails with `Io` kTurnStopped.
  std::stop_token stop;
};

// Runs the child to its end. With a plan the child starts from a fresh
// thread that has applied the plan to itself (joined before this returns);
// a plan without an enforcer is refused rather than run unconfined.
// Failures after the start kill and reap the child.
Result<ChildRun, domain::AgentSessionError> run_child(
    const SpawnLine& line, const ChildOptions& options,
    const std::shared_ptr<domain::SandboxEnforcer>& enforcer);

// The child's output lines; each is also sent on `lines` when given (the
// sender is released when the child's output ends). The exit status is not
// looked at.
Result<std::vector<std::string>, domain::AgentSessionError> run_turn(
    const SpawnLine& line, std::optional<Sender<std::string>> lines,
    const std::shared_ptr<domain::SandboxEnforcer>& enforcer, std::stop_token stop = {});

// Why a program failed, from the end of its standard error: its last
// non-blank lines (a Rust backtrace left out), at most about 1 KiB, valid
// UTF-8, secrets hidden (see `hide_secrets`). Empty when it printed nothing.
std::string stderr_reason(std::string_view stderr_text, const domain::EnvPairs& env = {});

// The text with the values of the secret-looking variables (…KEY, …TOKEN,
// …SECRET, …PASSWORD) of `env` and of this process's environment, and
// anything shaped like a provider key, replaced by "***".
std::string hide_secrets(std::string_view text, const domain::EnvPairs& env);

// A turn that ended without an answer: what the program said is logged
// (its standard error's end, secrets hidden) and the error tells why in its
// own words, the first found of: its error records, the end of its
// standard error, its notes (errors it reported on the way).
domain::AgentSessionError failed_turn(std::string_view program, const ChildRun& run,
                                      const std::vector<std::string>& records,
                                      const std::vector<std::string>& notes,
                                      const domain::EnvPairs& env);

// The line tap thread of a turn run with a tap: reads the turn's lines as
// they arrive and sends what `forward` makes of each (announcement texts)
// on the tap. `finish` joins it and closes the tap.
class LineTap {
 public:
  using Forward = std::function<std::vector<std::string>(const std::string& line)>;

  // The sender to hand to `run_turn`.
  LineTap(std::unique_ptr<domain::Sender<domain::ReplyEvent>> tap, Forward forward);
  ~LineTap() { finish(); }
  LineTap(const LineTap&) = delete;
  LineTap& operator=(const LineTap&) = delete;

  // Why no thread could be made for the tap (the user's process limit),
  // which is then closed at once.
  const std::optional<std::string>& refused() const { return refused_; }
  Sender<std::string> take_sender();
  void finish();

 private:
  std::optional<Sender<std::string>> sender_;
  std::thread thread_;
  std::optional<std::string> refused_;
};

// A turn's output lines, each parsed once, with how its child ended.
template <class Parsed>
struct ParsedTurn {
  std::vector<Parsed> lines;
  // Its output lines are not kept here; standard error's end is.
  ChildRun run;
};

// A turn's output lines, each parsed once as it arrives: on the tap thread
// when there is a tap (which announces the text of every `Shown` event),
// else while the child is read. Lines are not checked here: the caller
// decides which parse errors end the turn, and what the exit status means.
template <class Shown, class Parse>
auto run_parsed_turn(const SpawnLine& line, std::unique_ptr<domain::Sender<domain::ReplyEvent>> tap,
                     const std::shared_ptr<domain::SandboxEnforcer>& enforcer, Parse parse,
                     std::stop_token stop = {})
    -> Result<ParsedTurn<std::invoke_result_t<Parse, const std::string&>>,
              domain::AgentSessionError> {
  ParsedTurn<std::invoke_result_t<Parse, const std::string&>> turn;
  auto& parsed = turn.lines;
  ChildOptions options;
  options.keep_stderr = true;
  options.stop = std::move(stop);
  std::optional<Result<ChildRun, domain::AgentSessionError>> run;
  if (tap) {
    LineTap line_tap(std::move(tap), [&parsed, &parse](const std::string& l) {
      std::vector<std::string> texts;
      const auto& p = parsed.emplace_back(parse(l));
      if (p)
        for (const domain::ReplyEvent& e : p->events)
          if (const auto* shown = e.template get_if<Shown>()) texts.push_back(shown->text);
      return texts;
    });
    if (const auto& why = line_tap.refused())
      return std::unexpected(
          domain::AgentSessionError::Start{fmt::format("no thread for the turn: {}", *why)});
    std::optional<Sender<std::string>> sender(line_tap.take_sender());
    options.on_line = [&sender](const std::string& l) { sender->send(l); };
    run.emplace(run_child(line, options, enforcer));
    sender.reset();
    line_tap.finish();
  } else {
    options.on_line = [&parsed, &parse](const std::string& l) { parsed.push_back(parse(l)); };
    run.emplace(run_child(line, options, enforcer));
  }
  turn.run = KAVO_TRY(std::move(*run));
  if (parsed.size() != turn.run.lines.size()) {
    parsed.clear();
    for (const std::string& l : turn.run.lines) parsed.push_back(parse(l));
  }
  turn.run.lines.clear();
  return turn;
}

// A reply stream over events already gathered.
std::unique_ptr<domain::ReplyStream> stream_of(std::vector<domain::ReplyEvent> events);

}  // namespace kavo::infrastructure
