#include "infrastructure/session/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/lossy_utf8.hpp"
#include "base/utf8.hpp"
#include "diag/diag.hpp"
#include "domain/permission/missed_grant.hpp"
#include "domain/validation.hpp"
#include "infrastructure/child.hpp"
#include "infrastructure/process_family.hpp"
#include "infrastructure/sandbox/landlock.hpp"
#include "infrastructure/sandbox/program.hpp"

namespace kavo::infrastructure {

using domain::AgentSessionError;
using domain::ReplyEvent;

namespace {

constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

AgentSessionError session_io_error(int error) { return AgentSessionError::Io{errno_text(error)}; }

// Writes to a pipe whose reader has gone must fail with EPIPE, not end the
// process: SIGPIPE is blocked on this thread while the child runs, and a
// pending one is taken before the mask is restored.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SigpipeBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    const timespec zero{0, 0};
    while (::sigtimedwait(&set, nullptr, &zero) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t old_{};
};

// Wakes a turn's poll when its stop fires.
struct StopSignal {
  int fd;
  void operator()() const {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }
};

// Kills and reaps a child the turn gives up on, with all it left running.
class ChildGuard {
 public:
  ChildGuard(pid_t pid, std::array<HeldFile, 2> output) : pid_(pid), output_(output) {}
  ~ChildGuard() {
    if (pid_ <= 0) return;
    const std::vector<pid_t> family = family_of(pid_, reaped_, output_);
    if (!reaped_) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    // After the child: those that ended before it come to us as it ends.
    settle_family(family);
  }
  // The child is reaped (its pid may be someone else's now); what it left
  // is still to end.
  void reaped() { reaped_ = true; }
  void release() { pid_ = -1; }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;

 private:
  pid_t pid_;
  std::array<HeldFile, 2> output_;
  bool reaped_ = false;
};

// The child's entry in the agent-process registry while it runs. Declared
// after the child's guard, so the entry goes before the child is killed.
class Registration {
 public:
  Registration(const std::optional<ChildRegistration>& r, pid_t pid) : pid_(pid) {
    if (!r || !r->registry) return;
    registry_ = r->registry;
    registry_->register_process(pid, r->process);
  }
  ~Registration() {
    if (registry_) registry_->remove_process(pid_);
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  std::shared_ptr<domain::AgentProcessRegistry> registry_;
  pid_t pid_;
};

// Appends and keeps only the last kStderrKept bytes: a program that floods
// its standard error costs bounded memory.
void keep_tail(std::string& kept, std::string_view bytes) {
  if (bytes.size() >= kStderrKept) {
    kept.assign(bytes.substr(bytes.size() - kStderrKept));
    return;
  }
  const std::size_t over = kept.size() + bytes.size();
  if (over > kStderrKept) kept.erase(0, over - kStderrKept);
  kept.append(bytes);
}

std::string status_text(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
  return "unknown status";
}

class LineSplitter {
 public:
  // False when a finished line is not UTF-8.
  bool feed(std::string_view bytes, ChildRun& run, const ChildOptions& options) {
    for (std::size_t nl; (nl = bytes.find('\n')) != std::string_view::npos;) {
      pending_.append(bytes.substr(0, nl));
      bytes.remove_prefix(nl + 1);
      if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
      if (!emit(run, options)) return false;
    }
    pending_.append(bytes);
    return true;
  }
  bool finish(ChildRun& run, const ChildOptions& options) {
    if (pending_.empty()) return true;
    if (pending_.back() == '\r') pending_.pop_back();
    return emit(run, options);
  }

 private:
  bool emit(ChildRun& run, const ChildOptions& options) {
    if (!valid_utf8(pending_)) return false;
    if (options.on_line) options.on_line(pending_);
    run.lines.push_back(std::move(pending_));
    pending_.clear();
    return true;
  }
  std::string pending_;
};

// `confined`: the program resolved before the fork and the confinement the
// child enters before exec; none spawns it as it is.
struct Confined {
  const std::string& program;
  const ChildConfinement& confinement;
};

Result<ChildRun, AgentSessionError> drain(const SpawnLine& line, const ChildOptions& options,
                                          std::optional<Confined> confined = std::nullopt) {
  adopt_orphans();
  SigpipeBlock sigpipe;
  int in_pipe[2] = {-1, -1};
  int out_pipe[2];
  int err_pipe[2];
  const auto start_failure = [&](int error) {
    return AgentSessionError::Start{line.program + ": " + errno_text(error)};
  };
  if (!options.null_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0)
    return std::unexpected(start_failure(errno));
  UniqueFd in_read(in_pipe[0]), in_write(in_pipe[1]);
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(start_failure(errno));
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  // A wide pipe and a large read buffer: a chatty child costs far fewer
  // wake-ups.
  ::fcntl(out_read.get(), F_SETPIPE_SZ, 1 << 20);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(start_failure(errno));
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

  domain::SpawnSpec spec;
  spec.program = line.program;
  spec.args = line.args;
  const CStringVector argv = child_argv(spec);
  const CStringVector envp = child_environment(line.env, line.sandbox);
  ForkedChild child;
  child.argv = argv.data();
  child.envp = envp.data();
  child.cwd = line.cwd.empty() || line.cwd == "/" ? nullptr : line.cwd.c_str();
  child.stdio[0] = options.null_stdin ? -1 : in_read.get();
  child.stdio[1] = out_write.get();
  child.stdio[2] = err_write.get();
  pid_t pid = 0;
  AgentKeep kept;
  if (confined) {
    child.path = confined->program.c_str();
    child.confinement = &confined->confinement;
    const auto failed = [&](const ForkFailure& failure) {
      if (failure.exec) {
        const std::string text =
            failure.text() + confined->confinement.why_missing(confined->program);
        diag::diag("[agent] " + text);
        return AgentSessionError::Start{text};
      }
      if (failure.step != nullptr)
        return AgentSessionError::Start{"sandbox enforcement failed: " + failure.text()};
      return start_failure(failure.error);
    };
    // Its program runs only once its covers are kept and it is tied to us.
    auto held = start_held(child);
    if (!held) return std::unexpected(failed(held.error()));
    CoverKeeper::Lost tell;
    if (line.tell) tell = *line.tell;
    auto keeping = confined->confinement.keep(*held, std::move(tell));
    if (!keeping)
      return std::unexpected(AgentSessionError::Start{"sandbox enforcement failed: " + keeping.error()});
    kept = std::move(*keeping);
    // What the turn left running to outlive it (Codex's daemon) stays, and
    // still ends with us.
    kept.linger();
    auto released = held->release();
    if (!released) return std::unexpected(failed(released.error()));
    pid = *released;
  } else {
    auto started = start_found(line.program, child);
    if (!started) return std::unexpected(start_failure(started.error().error));
    pid = *started;
  }
  // Whoever still holds the output once the child has ended is something it
  // left running.
  const std::array<HeldFile, 2> output{held_file(out_read.get()), held_file(err_read.get())};
  ChildGuard guard(pid, output);
  const Registration registration(line.registration, pid);
  in_read.reset();
  out_write.reset();
  err_write.reset();

  std::string_view to_write;
  if (in_write) {
    if (line.stdin_text && !line.stdin_text->empty()) {
      to_write = *line.stdin_text;
      ::fcntl(in_write.get(), F_SETFL, ::fcntl(in_write.get(), F_GETFL) | O_NONBLOCK);
    } else {
      in_write.reset();
    }
  }

  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  // A stop wakes the poll below through an eventfd.
  UniqueFd stop_fd;
  std::optional<std::stop_callback<StopSignal>> on_stop;
  if (options.stop.stop_possible()) {
    stop_fd = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop_fd) return std::unexpected(session_io_error(errno));
    on_stop.emplace(options.stop, StopSignal{stop_fd.get()});
  }
  ChildRun run;
  LineSplitter splitter;
  bool exited = false;
  int status = 0;
  bool lost = false;
  std::vector<char> buffer(1 << 18);
  const auto done = [&] {
    return !out_read && (!options.keep_stderr || !err_read) && (exited || !pidfd);
  };
  while (!done()) {
    std::array<pollfd, 5> fds{};
    nfds_t n = 0;
    if (stop_fd) fds[n++] = {stop_fd.get(), POLLIN, 0};
    if (out_read) fds[n++] = {out_read.get(), POLLIN, 0};
    if (err_read) fds[n++] = {err_read.get(), POLLIN, 0};
    if (in_write) fds[n++] = {in_write.get(), POLLOUT, 0};
    if (pidfd && !exited) fds[n++] = {pidfd.get(), POLLIN, 0};
    if (::poll(fds.data(), n, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(session_io_error(errno));
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      const int fd = fds[i].fd;
      if (stop_fd && fd == stop_fd.get()) {
        // The guard kills the child's group and reaps it.
        return std::unexpected(AgentSessionError::Io{std::string(domain::kTurnStopped)});
      }
      if (fd == pidfd.get()) {
        if (const auto end = reap_if_ended(pid)) {
          exited = true;
          status = end->wait_status;
          lost = end->lost;
          guard.reaped();
          // The turn ends with its child: what it left would hold the
          // output open for as long as it runs.
          end_family(family_of(pid, true, output));
        }
      } else if (fd == in_write.get()) {
        const ssize_t put = ::write(fd, to_write.data(), to_write.size());
        if (put < 0 && errno != EAGAIN && errno != EINTR)
          return std::unexpected(session_io_error(errno));
        if (put > 0) to_write.remove_prefix(static_cast<std::size_t>(put));
        if (to_write.empty()) in_write.reset();
      } else {
        const bool is_out = fd == out_read.get();
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
          if (errno == EINTR || errno == EAGAIN) continue;
          return std::unexpected(session_io_error(errno));
        }
        if (got == 0) {
          if (is_out) {
            if (!splitter.finish(run, options))
              return std::unexpected(AgentSessionError::Io{std::string(kInvalidUtf8)});
            out_read.reset();
          } else {
            err_read.reset();
          }
          continue;
        }
        const std::string_view bytes(buffer.data(), static_cast<std::size_t>(got));
        if (!is_out) {
          if (options.keep_stderr) keep_tail(run.stderr_text, bytes);
        } else if (!splitter.feed(bytes, run, options)) {
          return std::unexpected(AgentSessionError::Io{std::string(kInvalidUtf8)});
        }
      }
    }
  }
  if (!exited) {
    const ChildEnd end = reap(pid);
    status = end.wait_status;
    lost = end.lost;
    end_family(family_of(pid, true, output));
  }
  guard.release();
  run.status = ChildEnd{status, lost}.exit_status();
  run.status_text = lost ? "exit status lost" : status_text(status);
  return run;
}

}  // namespace

Result<ChildRun, AgentSessionError> run_child(
    const SpawnLine& line, const ChildOptions& options,
    const std::shared_ptr<domain::SandboxEnforcer>& enforcer) {
  if (!line.sandbox) return drain(line, options);
  if (!enforcer)
    return std::unexpected(
        AgentSessionError::Start{"sandbox enforcement failed: no sandbox enforcer available"});
  // The rule set binds the thread that applies it and every child it
  // starts, so it is applied on a thread of its own.
  std::optional<Result<ChildRun, AgentSessionError>> result;
  std::string search = "/usr/local/bin:/usr/bin:/bin";
  if (const char* path = std::getenv("PATH")) search = path;
  for (const auto& [name, value] : line.env)
    if (name == "PATH") search = value;
  const auto program = resolve_program(line.program, search);
  const domain::SandboxPlan plan =
      program ? with_program(*line.sandbox, *program, search) : *line.sandbox;
  if (const auto* landlock = dynamic_cast<const LandlockSandbox*>(enforcer.get())) {
    // The child confines itself after the fork: a private view needs a
    // process of a single thread.
    if (!program)
      return std::unexpected(
          AgentSessionError::Start{line.program + ": " + errno_text(program.error())});
    auto confinement = landlock->prepare(plan);
    if (!confinement)
      return std::unexpected(
          AgentSessionError::Start{"sandbox enforcement failed: " + confinement.error().message()});
    auto run = drain(line, options, Confined{*program, *confinement});
    // Its standard error only: its standard output carries what its tools
    // printed, which says nothing of its own start.
    if (run && run->status.code != 0 &&
        !std::holds_alternative<domain::SandboxNotEnforced>(confinement->status()))
      run->refused =
          domain::missed_grants_text(domain::missed_grants(plan, lossy_utf8(run->stderr_text)));
    return run;
  }
  std::thread turn;
  try {
    turn = std::thread([&] {
      if (auto enforced = enforcer->enforce(plan); !enforced) {
        result = std::unexpected(
            AgentSessionError::Start{"sandbox enforcement failed: " + enforced.error().message()});
        return;
      }
      result = drain(line, options);
    });
  } catch (const std::system_error& e) {
    // The user's process limit: this turn fails, Kavo goes on.
    return std::unexpected(
        AgentSessionError::Start{fmt::format("no thread for the turn: {}", e.what())});
  }
  turn.join();
  if (!result)
    return std::unexpected(AgentSessionError::Io{"thread sandbox terminé sans résultat"});
  return std::move(*result);
}

Result<std::vector<std::string>, AgentSessionError> run_turn(
    const SpawnLine& line, std::optional<Sender<std::string>> lines,
    const std::shared_ptr<domain::SandboxEnforcer>& enforcer, std::stop_token stop) {
  ChildOptions options;
  options.stop = std::move(stop);
  if (lines) options.on_line = [&lines](const std::string& l) { lines->send(l); };
  auto run = run_child(line, options, enforcer);
  lines.reset();
  if (!run) return std::unexpected(std::move(run.error()));
  return std::move(run->lines);
}

namespace {

constexpr std::size_t kReasonLines = 4;
constexpr std::size_t kReasonBytes = 1024;
// What a failed turn logs of its standard error.
constexpr std::size_t kLoggedStderrBytes = 4096;
// Shorter values (a "1", a "true") would mask ordinary words.
constexpr std::size_t kShortestSecret = 8;
constexpr std::string_view kHidden = "***";

bool secret_name(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string_view word : {"KEY", "TOKEN", "SECRET", "PASSWORD", "CREDENTIAL"})
    if (upper.find(word) != std::string::npos) return true;
  return false;
}

void hide_value(std::string& text, std::string_view value) {
  if (value.size() < kShortestSecret) return;
  for (std::size_t at; (at = text.find(value)) != std::string::npos;)
    text.replace(at, value.size(), kHidden);
}

bool key_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
}

// "sk-…" provider keys, whoever's they are.
void hide_key_shapes(std::string& text) {
  constexpr std::size_t kMinBody = 16;
  for (std::size_t at = 0; (at = text.find("sk-", at)) != std::string::npos;) {
    if (at > 0 && key_char(text[at - 1])) {
      at += 3;
      continue;
    }
    std::size_t end = at + 3;
    while (end < text.size() && key_char(text[end])) ++end;
    if (end - at - 3 >= kMinBody) {
      text.replace(at, end - at, kHidden);
      at += kHidden.size();
    } else {
      at = end;
    }
  }
}

// The end of `text`, at most `bytes` long, starting on a whole character.
std::string text_end(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  std::size_t from = text.size() - bytes;
  while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
  return "…" + std::string(text.substr(from));
}

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) {
    const std::string_view t = domain::validation::trim_white_space(l);
    if (t.empty()) continue;
    if (!out.empty()) out += '\n';
    out += t;
  }
  return out;
}

}  // namespace

std::string hide_secrets(std::string_view text, const domain::EnvPairs& env) {
  std::string out(text);
  for (const auto& [name, value] : env)
    if (secret_name(name)) hide_value(out, value);
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view pair(*e);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && secret_name(pair.substr(0, eq)))
      hide_value(out, pair.substr(eq + 1));
  }
  hide_key_shapes(out);
  return out;
}

std::string stderr_reason(std::string_view stderr_text, const domain::EnvPairs& env) {
  const std::string text = lossy_utf8(stderr_text);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    const std::string_view l =
        domain::validation::trim_white_space(std::string_view(text).substr(start, nl - start));
    // What follows is frames, not words.
    if (l == "Stack backtrace:") break;
    if (!l.empty()) lines.emplace_back(l);
    start = nl + 1;
  }
  if (lines.size() > kReasonLines) lines.erase(lines.begin(), lines.end() - kReasonLines);
  return text_end(hide_secrets(joined_lines(lines), env), kReasonBytes);
}

AgentSessionError failed_turn(std::string_view program, const ChildRun& run,
                              const std::vector<std::string>& records,
                              const std::vector<std::string>& notes, const domain::EnvPairs& env) {
  std::string reason = text_end(hide_secrets(joined_lines(records), env), kReasonBytes);
  if (reason.empty()) reason = stderr_reason(run.stderr_text, env);
  if (reason.empty()) reason = text_end(hide_secrets(joined_lines(notes), env), kReasonBytes);
  if (reason.empty()) reason = "sans message";
  if (!run.refused.empty()) reason += "; " + run.refused;
  const std::string logged = text_end(
      hide_secrets(domain::validation::trim_white_space(lossy_utf8(run.stderr_text)), env),
      kLoggedStderrBytes);
  diag::diag(fmt::format("[session] {} turn failed ({}): {}\n[session] its standard error: {}",
                         program, run.status_text, reason, logged.empty() ? "(empty)" : logged));
  if (run.status.code == 0)
    return AgentSessionError::Io{fmt::format("{} a signalé une erreur: {}", program, reason)};
  return AgentSessionError::Io{
      fmt::format("{} a quitté avec le statut {}: {}", program, run.status_text, reason)};
}

LineTap::LineTap(std::unique_ptr<domain::Sender<ReplyEvent>> tap, Forward forward) {
  auto [tx, rx] = make_channel<std::string>();
  sender_.emplace(std::move(tx));
  // Shared, so that the tap is still there to close when no thread can be
  // made for it.
  std::shared_ptr<domain::Sender<ReplyEvent>> shared(std::move(tap));
  try {
    thread_ =
        std::thread([rx = std::move(rx), tap = shared, forward = std::move(forward)]() mutable {
          while (auto line = rx.next()) {
            if (!tap) continue;
            for (std::string& text : forward(*line))
              tap->send(ReplyEvent(ReplyEvent::Announcement{std::move(text)}));
          }
          if (tap) tap->close();
        });
  } catch (const std::system_error& e) {
    refused_ = e.what();
    if (shared) shared->close();
  }
}

Sender<std::string> LineTap::take_sender() {
  return std::move(*std::exchange(sender_, std::nullopt));
}

void LineTap::finish() {
  sender_.reset();
  if (thread_.joinable()) thread_.join();
}

namespace {

class VectorStream final : public domain::ReplyStream {
 public:
  explicit VectorStream(std::vector<ReplyEvent> events) : events_(std::move(events)) {}
  std::optional<ReplyEvent> next() override {
    if (at_ >= events_.size()) return std::nullopt;
    return std::move(events_[at_++]);
  }

 private:
  std::vector<ReplyEvent> events_;
  std::size_t at_ = 0;
};

}  // namespace

std::unique_ptr<domain::ReplyStream> stream_of(std::vector<ReplyEvent> events) {
  return std::make_unique<VectorStream>(std::move(events));
}

}  // namespace kavo::infrastructure
