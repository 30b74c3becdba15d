#include "infrastructure/background_task/runner.hpp"

#include <fmt/core.h>

#include <array>
#include <chrono>
#include <random>
#include <system_error>
#include <utility>

#include "base/invariant.hpp"
#include "domain/ports/clock.hpp"
#include "domain/ports/pty_port.hpp"
#include "infrastructure/background_task/tail.hpp"

namespace kavo::infrastructure {

namespace {

using namespace std::chrono_literals;
using domain::BackgroundTaskResult;

// How often the watcher looks at the command (the terminal port's own wait
// polls at the same pace).
constexpr auto kPollPeriod = 20ms;
// How long an ended command's terminal may take to hand over its last
// output.
constexpr auto kOutputSettle = 500ms;

enum class Event : std::uint8_t { Exited, Cancelled, Deadline };

std::size_t random_below(std::size_t n) {
  thread_local std::minstd_rand engine{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine);
}

std::uint64_t now_ms(domain::Clock& clock) {
  const std::int64_t now = clock.now_millis();
  return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

class CompletionReceiver final : public domain::CompletionStream {
 public:
  explicit CompletionReceiver(Receiver<domain::BackgroundTaskCompletion> rx) : rx_(std::move(rx)) {}
  std::optional<domain::BackgroundTaskCompletion> next() override { return rx_.next(); }

 private:
  Receiver<domain::BackgroundTaskCompletion> rx_;
};

}  // namespace

void TaskControl::cancel() {
  cancelled_.store(true);
  {
    std::lock_guard guard(mutex_);
    pending_ = true;
  }
  wake_.notify_all();
}

bool TaskControl::signalled() {
  std::lock_guard guard(mutex_);
  return pending_;
}

void TaskControl::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock guard(mutex_);
  wake_.wait_for(guard, timeout, [&] { return pending_; });
}

CommandBackgroundRunner::CommandBackgroundRunner(std::shared_ptr<domain::PtyPort> pty,
                                                 std::shared_ptr<domain::Clock> clock)
    : pty_(std::move(pty)), clock_(std::move(clock)) {
  auto [tx, rx] = make_channel<domain::BackgroundTaskCompletion>();
  sender_.emplace(std::move(tx));
  receiver_.emplace(std::move(rx));
}

CommandBackgroundRunner::~CommandBackgroundRunner() { shutdown(); }

void CommandBackgroundRunner::shutdown() {
  stopped_ = true;
  {
    std::lock_guard guard(controls_mutex_);
    for (auto& [id, control] : controls_) control->cancel();
  }
  std::vector<Watcher> watchers;
  {
    std::lock_guard guard(watchers_mutex_);
    watchers.swap(watchers_);
  }
  for (auto& w : watchers) w.thread.join();
  if (sender_) sender_->close();
}

Result<void, domain::BackgroundTaskPortError> CommandBackgroundRunner::spawn(
    const domain::BackgroundTaskSpec& spec) {
  using Error = domain::BackgroundTaskPortError;
  if (!spec.command)
    return std::unexpected(Error::Runner{std::string(domain::kRunnerNeedsCommand)});
  if (stopped_) return std::unexpected(Error::Runner{"background runner stopped"});
  auto session = pty_->spawn(*spec.command, kBackgroundRows, kBackgroundCols);
  if (!session) {
    const auto& e = session.error();
    // A spawn error already reads "pty spawn failed: ..."; others get it.
    return std::unexpected(Error::Runner{std::holds_alternative<domain::PtyError::Spawn>(e.value)
                                             ? e.message()
                                             : "pty spawn failed: " + e.message()});
  }
  {
    std::lock_guard guard(specs_mutex_);
    specs_.insert_or_assign(spec.task_id, *spec.command);
  }
  auto control = std::make_shared<TaskControl>(*session);
  {
    std::lock_guard guard(controls_mutex_);
    controls_.insert_or_assign(spec.task_id, control);
  }
  reap_finished_watchers();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  try {
    thread = std::thread([this, id = spec.task_id, control, deadline = spec.deadline_ms,
                          tx = *sender_, finished]() mutable {
      run_to_completion(id, std::move(control), deadline, std::move(tx));
      finished->store(true);
    });
  } catch (const std::system_error& e) {
    // At the user's process limit: nothing watches the command, so it is
    // ended and nothing of it stays registered.
    (void)pty_->kill(*session);
    {
      std::lock_guard guard(controls_mutex_);
      if (auto found = controls_.find(spec.task_id);
          found != controls_.end() && found->second == control)
        controls_.erase(found);
    }
    {
      std::lock_guard guard(specs_mutex_);
      specs_.erase(spec.task_id);
    }
    return std::unexpected(
        Error::Runner{fmt::format("no thread to watch the command: {}", e.what())});
  }
  std::lock_guard guard(watchers_mutex_);
  watchers_.push_back(Watcher{std::move(thread), std::move(finished)});
  return {};
}

Result<void, domain::BackgroundTaskPortError> CommandBackgroundRunner::cancel(domain::TaskId id) {
  std::shared_ptr<TaskControl> control;
  {
    std::lock_guard guard(controls_mutex_);
    if (auto found = controls_.find(id); found != controls_.end()) control = found->second;
  }
  if (control) control->cancel();
  return {};
}

std::unique_ptr<domain::CompletionStream> CommandBackgroundRunner::subscribe_completions() {
  std::lock_guard guard(receiver_mutex_);
  KAVO_INVARIANT(receiver_.has_value(), domain::kCompletionsTakenTwice);
  auto stream = std::make_unique<CompletionReceiver>(std::move(*receiver_));
  receiver_.reset();
  return stream;
}

std::optional<domain::SpawnSpec> CommandBackgroundRunner::spec_for(domain::TaskId id) const {
  std::lock_guard guard(specs_mutex_);
  if (auto found = specs_.find(id); found != specs_.end()) return found->second;
  return std::nullopt;
}

bool CommandBackgroundRunner::running(domain::TaskId id) const {
  std::lock_guard guard(controls_mutex_);
  return controls_.contains(id);
}

void CommandBackgroundRunner::reap_finished_watchers() {
  std::vector<Watcher> done;
  {
    std::lock_guard guard(watchers_mutex_);
    for (auto it = watchers_.begin(); it != watchers_.end();) {
      if (it->finished->load()) {
        done.push_back(std::move(*it));
        it = watchers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& w : done) w.thread.join();
}

void CommandBackgroundRunner::run_to_completion(
    domain::TaskId id, std::shared_ptr<TaskControl> control,
    std::optional<std::uint64_t> deadline_ms,
    Sender<domain::BackgroundTaskCompletion> completions) {
  const domain::SessionId session = control->session();
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> expires;
  if (deadline_ms) {
    const std::uint64_t now = now_ms(*clock_);
    const std::uint64_t left = *deadline_ms > now ? *deadline_ms - now : 0;
    // A deadline further off than the steady clock can count to (about
    // 292 years) would wrap round into the past: it is no deadline.
    const auto start = Clock::now();
    const auto room = std::chrono::floor<std::chrono::milliseconds>(Clock::time_point::max() - start);
    if (left < static_cast<std::uint64_t>(room.count()))
      expires = start + std::chrono::milliseconds(static_cast<std::int64_t>(left));
  }

  // Every look checks all three events and picks among the ready ones at
  // random, so none has priority when several are ready at once.
  Event winner{};
  for (;;) {
    std::array<Event, 3> ready{};
    std::size_t n = 0;
    auto status = pty_->try_wait(session);
    if (!status || status->has_value()) ready[n++] = Event::Exited;
    if (control->signalled()) ready[n++] = Event::Cancelled;
    if (expires && Clock::now() >= *expires) ready[n++] = Event::Deadline;
    if (n > 0) {
      winner = ready[random_below(n)];
      break;
    }
    auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(kPollPeriod);
    if (expires) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*expires - Clock::now());
      pause = std::clamp(left, 0ms, pause);
    }
    control->wait_for(pause);
  }
  if (control->cancelled()) winner = Event::Cancelled;

  // A command that ended on its own may have printed its last bytes just
  // before: the terminal's reader may not have kept them yet. Its output
  // stream ends once the reader has read everything; wait for that, but
  // not for long, since a child left behind can hold the terminal open.
  std::thread drain;
  if (winner == Event::Exited) {
    if (auto output = pty_->subscribe_output(session)) {
      auto drained = std::make_shared<TaskControl>(session);
      // Without a thread to drain it (the user's process limit), the tail
      // is what the terminal has kept so far.
      try {
        drain = std::thread([stream = std::move(*output), drained] {
          while (stream->next()) {
          }
          drained->cancel();
        });
        drained->wait_for(kOutputSettle);
      } catch (const std::system_error&) {
      }
    }
  }

  std::optional<std::string> tail;
  if (auto bytes = pty_->scrollback(session)) {
    std::string text = bounded_tail(*bytes, tail_cap_bytes());
    if (!text.empty()) tail = std::move(text);
  }
  auto killed = pty_->kill(session);
  // Killing the terminal ends its output stream.
  if (drain.joinable()) drain.join();
  const domain::ExitStatus status = killed ? *killed : domain::ExitStatus{};
  const std::uint64_t finished = now_ms(*clock_);

  BackgroundTaskResult result = domain::TaskExpired{finished, std::string(kDeadlineElapsed)};
  if (winner == Event::Cancelled) {
    result = domain::TaskCancelled{finished, std::string(kCancelledByRequest)};
  } else if (winner == Event::Exited) {
    if (status.code == 0)
      result = domain::TaskSuccess{finished, 0, std::string(kCommandSucceeded), tail, std::nullopt};
    else if (status.code)
      result = domain::TaskFailure{finished, status.code,
                                   fmt::format(fmt::runtime(kCommandExitedWith), *status.code),
                                   tail, std::nullopt};
    else
      result = domain::TaskFailure{finished, std::nullopt, std::string(kCommandNoExitCode), tail,
                                   std::nullopt};
  }

  {
    std::lock_guard guard(controls_mutex_);
    // A later spawn of the same id owns the entry now.
    if (auto found = controls_.find(id); found != controls_.end() && found->second == control)
      controls_.erase(found);
  }
  completions.send(domain::BackgroundTaskCompletion{id, std::move(result)});
}

}  // namespace kavo::infrastructure
