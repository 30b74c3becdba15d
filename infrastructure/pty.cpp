#include "infrastructure/pty.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

#include "diag/diag.hpp"
#include "infrastructure/child.hpp"
#include "infrastructure/output_history.hpp"
#include "infrastructure/process_family.hpp"
#include "infrastructure/sandbox/landlock.hpp"
#include "infrastructure/sandbox/program.hpp"

namespace kavo::infrastructure {

using domain::ByteChunk;
using domain::ExitStatus;
using domain::PtyError;
using domain::SessionId;
using domain::SpawnSpec;

namespace {

// How long an ended child's output may still be on its way to the master
// when something it left holds its terminal.
constexpr auto kOutputAfterExit = std::chrono::milliseconds(200);

PtyError io_error(int error) { return PtyError::Io{errno_text(error)}; }
PtyError spawn_error(int error) { return PtyError::Spawn{errno_text(error)}; }

// One bounded channel of chunks between the reader thread and one
// subscriber. For the paced subscriber the reader may overshoot the high
// mark by one chunk, then waits (see `wait_for_room`) until the subscriber
// is back to the low mark; an unpaced one is closed instead once it would
// hold more than its limit.
struct Channel {
  std::mutex mutex;
  std::condition_variable ready;
  std::condition_variable room;
  std::deque<ByteChunk> chunks;
  std::size_t queued = 0;
  // 0: the paced subscriber.
  std::size_t drop_above = 0;
  bool closed = false;
  bool receiver_gone = false;
  bool fell_behind = false;

  bool paced() const { return drop_above == 0; }

  bool behind() const { return queued > kSubscriberHighWater; }
  // Under `mutex`: the reader need not wait any more.
  bool released() const { return queued <= kSubscriberLowWater || closed || receiver_gone; }
};

class ChunkStream final : public domain::Stream<ByteChunk> {
 public:
  explicit ChunkStream(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  ~ChunkStream() override {
    std::lock_guard lock(channel_->mutex);
    channel_->receiver_gone = true;
    channel_->chunks.clear();
    channel_->queued = 0;
    channel_->room.notify_all();
  }
  std::optional<ByteChunk> next() override {
    std::unique_lock lock(channel_->mutex);
    channel_->ready.wait(lock, [&] { return !channel_->chunks.empty() || channel_->closed; });
    if (channel_->chunks.empty()) return std::nullopt;
    ByteChunk chunk = std::move(channel_->chunks.front());
    channel_->chunks.pop_front();
    channel_->queued -= chunk.size();
    if (channel_->released()) channel_->room.notify_all();
    return chunk;
  }
  bool fell_behind() const override {
    std::lock_guard lock(channel_->mutex);
    return channel_->fell_behind;
  }

 private:
  std::shared_ptr<Channel> channel_;
};

// Under the hub's lock; never blocks.
bool send(Channel& channel, const std::uint8_t* data, std::size_t size) {
  std::lock_guard lock(channel.mutex);
  if (channel.receiver_gone) return false;
  if (!channel.paced() && channel.queued + size > channel.drop_above) {
    // What it was not handed yet goes with it: its client starts again from
    // a new attachment's scrollback.
    channel.fell_behind = true;
    channel.closed = true;
    channel.chunks.clear();
    channel.queued = 0;
    channel.ready.notify_all();
    return false;
  }
  channel.chunks.emplace_back(data, data + size);
  channel.queued += size;
  channel.ready.notify_one();
  return true;
}

void close(Channel& channel) {
  std::lock_guard lock(channel.mutex);
  channel.closed = true;
  channel.ready.notify_all();
  channel.room.notify_all();
}

// Without the hub's lock: `scrollback`, `write`, `resize`, `kill` and a
// new subscription (which closes this one) go on meanwhile.
void wait_for_room(Channel& channel) {
  std::unique_lock lock(channel.mutex);
  if (!channel.behind()) return;
  channel.room.wait(lock, [&] { return channel.released(); });
}

struct Broadcast {
  Broadcast(std::uint16_t rows, std::uint16_t cols) : history(rows, cols, kScrollbackBytes) {}

  std::mutex mutex;
  OutputHistory history;
  std::vector<std::shared_ptr<Channel>> subscribers;
  bool closed = false;
  // Told once `closed`: the output is read to its end.
  std::condition_variable ended;

  void close_subscribers() {
    closed = true;
    for (auto& s : subscribers) close(*s);
    subscribers.clear();
    ended.notify_all();
  }

  // The one live subscriber of its kind (paced when `drop_above` is 0) from
  // now on; earlier ones of that kind end. Under `mutex`.
  std::shared_ptr<Channel> take_over(std::size_t drop_above = 0) {
    auto channel = std::make_shared<Channel>();
    channel->drop_above = drop_above;
    std::erase_if(subscribers, [&](const std::shared_ptr<Channel>& s) {
      if (s->paced() != channel->paced()) return false;
      close(*s);
      return true;
    });
    if (closed)
      close(*channel);
    else
      subscribers.push_back(channel);
    return channel;
  }
};

// The master side, shared with writers so that a write in progress keeps
// the descriptor alive after `kill` has let the terminal go.
// The descriptor is non-blocking: a write that finds the terminal full
// waits in poll, where `kill` can end it (a slave closing does not wake a
// blocked master write).
struct Master {
  UniqueFd fd;
  UniqueFd cancel;
  std::mutex write_mutex;
};

struct ChildState {
  // The child's pid, which is also its session and group, and its terminal.
  pid_t leader = 0;
  HeldFile terminal;
  std::mutex child_mutex;
  std::optional<pid_t> child;
  std::mutex status_mutex;
  std::optional<ExitStatus> status;
};

ExitStatus exit_status_of(int wait_status) {
  // A child ended by a signal counts as exit code 1.
  return ExitStatus{WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1};
}

// Once the terminal's last holder has let go, the child has ended or is
// ending: reaped here, so that a terminal nobody closes leaves no zombie
// and its exit status is known when its subscribers see the output end.
// `kill` may reap it first; a stop signalled meanwhile leaves it to `kill`.
void reap_when_ended(ChildState& state, int stop) {
  pid_t pid = 0;
  {
    std::lock_guard child(state.child_mutex);
    if (!state.child) return;
    pid = *state.child;
  }
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    {
      std::unique_lock child(state.child_mutex);
      if (!state.child) return;
      int wait_status = 0;
      const pid_t got = ::waitpid(pid, &wait_status, WNOHANG);
      if (got < 0 && errno != EINTR) return;
      if (got == pid) {
        state.child.reset();
        child.unlock();
        std::lock_guard status(state.status_mutex);
        state.status = exit_status_of(wait_status);
        return;
      }
    }
    // Without a pidfd (an old kernel), a short nap between looks.
    std::array<pollfd, 2> p{{{pidfd ? pidfd.get() : -1, POLLIN, 0}, {stop, POLLIN, 0}}};
    if (::poll(p.data(), p.size(), pidfd ? -1 : 10) > 0 && p[1].revents != 0) return;
  }
}

// Reads until the terminal's last holder has let go, or until `stop` is
// signalled and what was written before is read: a holder that was never
// found must not keep the reader.
void reader_loop(UniqueFd fd, UniqueFd stop, std::shared_ptr<Broadcast> hub,
                 std::shared_ptr<ChildState> child) {
  // A terminal hands over a few KiB a read; what is already there is taken
  // in one chunk, so that a flood wakes the subscriber once per chunk of up
  // to this, not once per read.
  std::vector<std::uint8_t> buffer(std::size_t{64} << 10);
  bool stopping = false;
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) {
      if (stopping) break;
      std::array<pollfd, 2> p{{{fd.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}}};
      ::poll(p.data(), p.size(), -1);
      stopping = p[1].revents != 0;
      continue;
    }
    if (got <= 0) break;
    // Anything but more bytes (none yet, the end, an error) is met again by
    // the next read, after these bytes are handed over.
    while (static_cast<std::size_t>(got) < buffer.size()) {
      const ssize_t more =
          ::read(fd.get(), buffer.data() + got, buffer.size() - static_cast<std::size_t>(got));
      if (more <= 0) break;
      got += more;
    }
    std::shared_ptr<Channel> subscriber;
    {
      std::lock_guard lock(hub->mutex);
      hub->history.append(std::span(buffer.data(), static_cast<std::size_t>(got)));
      std::erase_if(hub->subscribers, [&](const std::shared_ptr<Channel>& s) {
        return !send(*s, buffer.data(), static_cast<std::size_t>(got));
      });
      for (const auto& s : hub->subscribers)
        if (s->paced()) subscriber = s;
    }
    // The paced subscriber when behind stops the reading: the terminal's
    // buffer fills and the child waits in `write`. With none, the ring takes
    // all.
    if (subscriber) wait_for_room(*subscriber);
  }
  if (!stopping) reap_when_ended(*child, stop.get());
  std::lock_guard lock(hub->mutex);
  hub->close_subscribers();
}

// Everything the child needs, built before the fork.
struct Launch {
  std::string path;
  CStringVector argv;
  CStringVector envp;
  std::string cwd;
};

std::string search_path(const SpawnSpec& spec) {
  for (auto it = spec.env.rbegin(); it != spec.env.rend(); ++it)
    if (it->first == "PATH") return it->second;
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
}

// Starts the child as a session leader with the slave as its controlling
// terminal, confined when asked.
Result<pid_t, ForkFailure> start_child(const Launch& launch, int slave,
                                       const ChildConfinement* confinement = nullptr,
                                       HeldChild* held = nullptr) {
  ForkedChild child;
  child.path = launch.path.c_str();
  child.argv = launch.argv.data();
  child.envp = launch.envp.data();
  child.cwd = launch.cwd.empty() ? nullptr : launch.cwd.c_str();
  child.terminal = slave;
  child.confinement = confinement;
  // Ours to reap: the orphan sweep must not take it for a daemon.
  OwnChildStart start;
  if (held != nullptr) {
    auto started = start_held(child);
    if (!started) return std::unexpected(started.error());
    *held = std::move(*started);
    start.keep(held->pid());
    return held->pid();
  }
  auto pid = start_forked(child);
  if (pid) start.keep(*pid);
  return pid;
}

// A line of Kavo's own in the terminal's output, as if the child had
// printed it.
void tell(Broadcast& hub, const std::string& text) {
  const std::string line = "\r\n[kavo] " + text + "\r\n";
  const auto* data = reinterpret_cast<const std::uint8_t*>(line.data());
  std::lock_guard lock(hub.mutex);
  hub.history.append(std::span(data, line.size()));
  std::erase_if(hub.subscribers,
                [&](const std::shared_ptr<Channel>& s) { return !send(*s, data, line.size()); });
}

// Ends the child with all it left running (see process_family.hpp): a
// hang-up and TERM to them all, KILL to those still running after the
// grace period; then reaps the child and the strays we adopted. A child
// reaped before still has its strays ended.
Result<ExitStatus, PtyError> kill_shared(ChildState& state) {
  std::unique_lock child(state.child_mutex);
  const std::vector<pid_t> family =
      family_of(state.leader, !state.child, std::span(&state.terminal, 1));
  if (!state.child) {
    child.unlock();
    end_family(family);
    std::lock_guard status(state.status_mutex);
    if (state.status) return *state.status;
    return std::unexpected(PtyError::Io{"pty child missing exit status"});
  }
  const pid_t pid = *state.child;
  for (const int signal : {SIGHUP, SIGTERM}) {
    ::kill(-pid, signal);
    ::kill(pid, signal);
    signal_family(family, signal);
  }
  int wait_status = 0;
  bool ended = false;
  const auto until = std::chrono::steady_clock::now() + kFamilyGrace;
  for (;;) {
    ended = ended || ::waitpid(pid, &wait_status, WNOHANG) == pid;
    if ((ended && family_ended(family)) || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &wait_status, 0) < 0) {
      if (errno != EINTR) return std::unexpected(io_error(errno));
    }
  }
  // After the child: those that ended before it come to us as it ends.
  settle_family(family);
  state.child.reset();
  child.unlock();
  std::lock_guard status(state.status_mutex);
  state.status = exit_status_of(wait_status);
  return *state.status;
}

}  // namespace

struct PtyAdapter::LivePty {
  std::shared_ptr<Master> master;
  std::shared_ptr<ChildState> child;
  std::shared_ptr<Broadcast> output;
  UniqueFd stop_reader;
  std::thread reader;
  // The plan the child confined itself by; none when unconfined.
  std::optional<domain::SandboxPlan> confinement;
  // Keeps its deny rules' covers while it runs and ends all of it with us.
  AgentKeep kept;

  // Ends the child (when it still runs), what it left running, and the
  // reader.
  Result<ExitStatus, PtyError> finish() {
    auto status = kill_shared(*child);
    {
      // A reader waiting for a subscriber that is behind goes on at once.
      std::lock_guard lock(output->mutex);
      output->close_subscribers();
    }
    const std::uint64_t one = 1;
    (void)!::write(stop_reader.get(), &one, sizeof one);
    // A child that could not be collected may still hold the terminal: its
    // reader then ends on its own, holding nothing of ours.
    if (reader.joinable()) status ? reader.join() : reader.detach();
    return status;
  }
};

std::unique_ptr<PtyAdapter> PtyAdapter::create() {
  adopt_orphans();
  return std::unique_ptr<PtyAdapter>(new PtyAdapter());
}

std::unique_ptr<PtyAdapter> PtyAdapter::with_sandbox_enforcer(
    std::unique_ptr<PtyAdapter> adapter, std::shared_ptr<domain::SandboxEnforcer> enforcer) {
  adapter->sandbox_enforcer_ = std::move(enforcer);
  return adapter;
}

PtyAdapter::~PtyAdapter() {
  std::map<SessionId, std::shared_ptr<LivePty>> sessions;
  {
    std::lock_guard lock(sessions_mutex_);
    sessions.swap(sessions_);
  }
  const std::uint64_t one = 1;
  for (auto& [id, pty] : sessions) {
    (void)!::write(pty->master->cancel.get(), &one, sizeof one);
    (void)pty->finish();
  }
}

Result<SessionId, PtyError> PtyAdapter::spawn(const SpawnSpec& spec, std::uint16_t rows,
                                              std::uint16_t cols) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return std::unexpected(spawn_error(errno));
  char name[128];
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
      ::ptsname_r(master.get(), name, sizeof name) != 0)
    return std::unexpected(spawn_error(errno));
  UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave) return std::unexpected(spawn_error(errno));
  const winsize size{rows, cols, 0, 0};
  if (::ioctl(master.get(), TIOCSWINSZ, &size) != 0) return std::unexpected(spawn_error(errno));

  auto path = resolve_program(spec.program, search_path(spec));
  if (!path)
    return std::unexpected(PtyError::Spawn{spec.program + ": " + errno_text(path.error())});
  const Launch launch{std::move(*path), child_argv(spec),
                      child_environment(spec.env, spec.sandbox), spec.cwd};

  const auto started_from = [&launch](Result<pid_t, ForkFailure> pid,
                                      const ChildConfinement* confinement =
                                          nullptr) -> Result<pid_t, PtyError> {
    if (pid) return *pid;
    if (pid.error().in_working_folder())
      return std::unexpected(PtyError::Spawn{fmt::format(
          "cannot start {} in {}: {}", launch.path, launch.cwd, errno_text(pid.error().error))});
    if (pid.error().exec) {
      std::string text = pid.error().text();
      if (confinement != nullptr) text += confinement->why_missing(launch.path);
      diag::diag("[pty] " + text);
      return std::unexpected(PtyError::Spawn{std::move(text)});
    }
    if (pid.error().step != nullptr)
      return std::unexpected(PtyError::Spawn{"sandbox enforcement failed: " + pid.error().text()});
    return std::unexpected(spawn_error(pid.error().error));
  };
  Result<pid_t, PtyError> started = std::unexpected(PtyError::Spawn{""});
  std::optional<domain::SandboxPlan> confined;
  AgentKeep kept;
  auto output = std::make_shared<Broadcast>(rows, cols);
  if (spec.sandbox && spec.sandbox->restricts()) {
    // A restricting plan never runs unconfined.
    if (!sandbox_enforcer_)
      return std::unexpected(
          PtyError::Spawn{"sandbox enforcement failed: no sandbox enforcer for the plan"});
    const domain::SandboxPlan plan = with_program(*spec.sandbox, launch.path, search_path(spec));
    if (const auto* landlock = dynamic_cast<const LandlockSandbox*>(sandbox_enforcer_.get())) {
      // The child confines itself after the fork: a private view needs a
      // process of a single thread.
      auto confinement = landlock->prepare(plan);
      if (!confinement)
        return std::unexpected(
            PtyError::Spawn{"sandbox enforcement failed: " + confinement.error().message()});
      if (!std::holds_alternative<domain::SandboxNotEnforced>(confinement->status()))
        confined = plan;
      // Its program runs only once its covers are kept and it is tied to
      // us.
      HeldChild held;
      started = started_from(start_child(launch, slave.get(), &*confinement, &held));
      if (started) {
        auto keeping = confinement->keep(
            held, [hub = std::weak_ptr<Broadcast>(output)](const std::string& reason) {
              if (auto live = hub.lock()) tell(*live, reason);
            });
        if (!keeping)
          return std::unexpected(PtyError::Spawn{"sandbox enforcement failed: " + keeping.error()});
        kept = std::move(*keeping);
        started = started_from(held.release(), &*confinement);
      }
    } else {
      // The rule set binds the fresh thread and the child it starts, never
      // the rest of the process.
      try {
        std::thread([&] {
          auto enforced = sandbox_enforcer_->enforce(plan);
          if (!enforced) {
            started = std::unexpected(
                PtyError::Spawn{"sandbox enforcement failed: " + enforced.error().message()});
            return;
          }
          if (!std::holds_alternative<domain::SandboxNotEnforced>(*enforced)) confined = plan;
          started = started_from(start_child(launch, slave.get()));
        }).join();
      } catch (const std::system_error& e) {
        return std::unexpected(
            PtyError::Spawn{"no thread to start the terminal: " + errno_text(e.code().value())});
      }
    }
  } else {
    started = started_from(start_child(launch, slave.get()));
  }
  const pid_t pid = KAVO_TRY(std::move(started));
  auto pty = std::make_shared<LivePty>();
  pty->child = std::make_shared<ChildState>();
  pty->child->leader = pid;
  pty->child->terminal = held_file(slave.get());
  pty->child->child = pid;
  pty->confinement = std::move(confined);
  pty->kept = std::move(kept);
  slave.reset();
  UniqueFd reader(::fcntl(master.get(), F_DUPFD_CLOEXEC, 0));
  if (!reader) {
    const int error = errno;
    (void)kill_shared(*pty->child);
    return std::unexpected(io_error(error));
  }
  pty->master = std::make_shared<Master>();
  pty->master->cancel.reset(::eventfd(0, EFD_CLOEXEC));
  if (!pty->master->cancel || ::fcntl(master.get(), F_SETFL, O_RDWR | O_NONBLOCK) != 0) {
    const int error = errno;
    (void)kill_shared(*pty->child);
    return std::unexpected(io_error(error));
  }
  pty->stop_reader.reset(::eventfd(0, EFD_CLOEXEC));
  UniqueFd reader_stop(pty->stop_reader ? ::fcntl(pty->stop_reader.get(), F_DUPFD_CLOEXEC, 0) : -1);
  if (!reader_stop) {
    const int error = errno;
    (void)kill_shared(*pty->child);
    return std::unexpected(io_error(error));
  }
  pty->master->fd = std::move(master);
  pty->output = std::move(output);
  // At the user's process limit there is no thread to be had: the launch
  // fails with why, its child ended.
  try {
    pty->reader =
        std::thread(reader_loop, std::move(reader), std::move(reader_stop), pty->output, pty->child);
  } catch (const std::system_error& e) {
    (void)kill_shared(*pty->child);
    return std::unexpected(
        PtyError::Spawn{"no thread to read the terminal: " + errno_text(e.code().value())});
  }

  const SessionId id = SessionId::new_random();
  std::lock_guard lock(sessions_mutex_);
  sessions_.emplace(id, std::move(pty));
  return id;
}

Result<std::shared_ptr<PtyAdapter::LivePty>, PtyError> PtyAdapter::find(SessionId id) {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::unexpected(PtyError::HandleNotFound{});
  return it->second;
}

Result<void, PtyError> PtyAdapter::write(SessionId id, std::span<const std::uint8_t> bytes) {
  // Outside the registry lock: a child that reads nothing blocks only this
  // terminal's writers.
  const std::shared_ptr<Master> master = KAVO_TRY(find(id))->master;
  std::lock_guard lock(master->write_mutex);
  // Let go of: as a terminal whose child has ended answers.
  if (!master->fd) return std::unexpected(io_error(EIO));
  while (!bytes.empty()) {
    const ssize_t put = ::write(master->fd.get(), bytes.data(), bytes.size());
    if (put < 0 && errno == EAGAIN) {
      std::array<pollfd, 2> p{{{master->fd.get(), POLLOUT, 0}, {master->cancel.get(), POLLIN, 0}}};
      if (::poll(p.data(), p.size(), -1) < 0 && errno != EINTR)
        return std::unexpected(io_error(errno));
      if (p[1].revents != 0) return std::unexpected(io_error(EIO));
      continue;
    }
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return {};
}

Result<void, PtyError> PtyAdapter::resize(SessionId id, std::uint16_t rows, std::uint16_t cols) {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::unexpected(PtyError::HandleNotFound{});
  const winsize size{rows, cols, 0, 0};
  if (it->second->master->fd && ::ioctl(it->second->master->fd.get(), TIOCSWINSZ, &size) != 0)
    return std::unexpected(io_error(errno));
  std::lock_guard hub_lock(it->second->output->mutex);
  it->second->output->history.resize(rows, cols);
  return {};
}

Result<std::unique_ptr<domain::Stream<ByteChunk>>, PtyError> PtyAdapter::subscribe_output(
    SessionId id) {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::unexpected(PtyError::HandleNotFound{});
  Broadcast& hub = *it->second->output;
  std::lock_guard hub_lock(hub.mutex);
  auto channel = hub.take_over();
  return std::make_unique<ChunkStream>(std::move(channel));
}

Result<ByteChunk, PtyError> PtyAdapter::scrollback(SessionId id) {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::unexpected(PtyError::HandleNotFound{});
  std::lock_guard hub_lock(it->second->output->mutex);
  return it->second->output->history.bytes();
}

Result<domain::PtyAttachment, PtyError> PtyAdapter::attach_output(SessionId id) {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::unexpected(PtyError::HandleNotFound{});
  Broadcast& hub = *it->second->output;
  std::lock_guard hub_lock(hub.mutex);
  auto channel = hub.take_over();
  return domain::PtyAttachment{hub.history.bytes(), std::make_unique<ChunkStream>(std::move(channel)),
                               hub.history.sizes(), hub.history.appended()};
}

Result<domain::PtyAttachment, PtyError> PtyAdapter::attach_unpaced_output(SessionId id) {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::unexpected(PtyError::HandleNotFound{});
  Broadcast& hub = *it->second->output;
  std::lock_guard hub_lock(hub.mutex);
  auto channel = hub.take_over(kUnpacedSubscriberLimit);
  return domain::PtyAttachment{hub.history.bytes(), std::make_unique<ChunkStream>(std::move(channel)),
                               hub.history.sizes(), hub.history.appended()};
}

Result<std::optional<ExitStatus>, PtyError> PtyAdapter::try_wait(SessionId id) {
  const std::shared_ptr<LivePty> pty = KAVO_TRY(find(id));
  const std::shared_ptr<ChildState> state = pty->child;
  {
    std::lock_guard status(state->status_mutex);
    if (state->status) return state->status;
  }
  std::unique_lock child(state->child_mutex);
  if (!state->child) {
    std::lock_guard status(state->status_mutex);
    return state->status;
  }
  int wait_status = 0;
  const pid_t got = ::waitpid(*state->child, &wait_status, WNOHANG);
  if (got < 0) return std::unexpected(io_error(errno));
  if (got == 0) return std::optional<ExitStatus>();
  {
    std::lock_guard status(state->status_mutex);
    state->status = exit_status_of(wait_status);
  }
  state->child.reset();
  child.unlock();
  // What it wrote before it ended reaches the master a moment later: its
  // end is told once that is read, which its terminal's end says (or, for
  // one that left something holding the terminal, a while after).
  std::unique_lock hub(pty->output->mutex);
  pty->output->ended.wait_for(hub, kOutputAfterExit, [&] { return pty->output->closed; });
  std::lock_guard status(state->status_mutex);
  return state->status;
}

std::optional<std::int32_t> PtyAdapter::process_id(SessionId id) {
  auto pty = find(id);
  if (!pty) return std::nullopt;
  const std::shared_ptr<ChildState> state = (*pty)->child;
  std::lock_guard child(state->child_mutex);
  if (!state->child) return std::nullopt;
  return static_cast<std::int32_t>(*state->child);
}

std::optional<domain::SandboxPlan> PtyAdapter::confinement(SessionId id) {
  auto pty = find(id);
  if (!pty) return std::nullopt;
  return (*pty)->confinement;
}

Result<ExitStatus, PtyError> PtyAdapter::wait(SessionId id) {
  for (;;) {
    auto status = KAVO_TRY(try_wait(id));
    if (status) return *status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void PtyAdapter::let_go(SessionId id) {
  std::shared_ptr<LivePty> pty;
  {
    std::lock_guard lock(sessions_mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end() || !it->second->master->fd) return;
    {
      std::lock_guard status(it->second->child->status_mutex);
      if (!it->second->child->status) return;
    }
    // What is left in its place: the history and the status, no process
    // side. A call under way keeps what it found until it is done.
    auto rest = std::make_shared<LivePty>();
    rest->master = std::make_shared<Master>();
    rest->child = it->second->child;
    rest->output = it->second->output;
    rest->confinement = it->second->confinement;
    pty = std::exchange(it->second, std::move(rest));
  }
  // Ended by itself: what it left running to outlive it stays, and still
  // ends with us; a close ends it all.
  pty->kept.linger();
  const std::uint64_t one = 1;
  (void)!::write(pty->master->cancel.get(), &one, sizeof one);
  (void)pty->finish();
}

Result<ExitStatus, PtyError> PtyAdapter::kill(SessionId id) {
  std::shared_ptr<LivePty> pty;
  {
    std::lock_guard lock(sessions_mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::unexpected(PtyError::HandleNotFound{});
    pty = std::move(it->second);
    sessions_.erase(it);
  }
  const std::uint64_t one = 1;
  (void)!::write(pty->master->cancel.get(), &one, sizeof one);
  return pty->finish();
}

}  // namespace kavo::infrastructure
