#include "infrastructure/inspector/claude_turn_watcher.hpp"

#include <fmt/core.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "diag/diag.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/profile/agent_profile.hpp"
#include "infrastructure/inspector/claude.hpp"
#include "infrastructure/inspector/claude_paths.hpp"

namespace kavo::infrastructure {
namespace {

// Shared by the watch thread and its handle, so that a handle dropped from
// the callback leaves the thread something to look at.
struct WatchState {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;

  bool stopped() {
    std::lock_guard lock(mutex);
    return stop;
  }
  // False when stopped before or during the sleep.
  bool sleep_for(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, d, [&] { return stop; });
  }
};

void run_watch(const std::shared_ptr<WatchState>& state, domain::FileSystem& fs,
               const std::string& folder, domain::AgentId agent,
               const std::function<void(domain::AgentId)>& on_turn,
               const std::function<void()>& after_poll) {
  LoggedRefusals logged;
  TurnEndCounter counter(fs, folder);
  std::size_t last = counter.poll(&logged).total;
  diag::diag(fmt::format("[turn-watcher] baseline agent={} count={}", agent, last));
  if (after_poll) after_poll();
  while (!state->stopped() && state->sleep_for(kTurnWatchPoll)) {
    const TurnCount now = counter.poll(&logged);
    // Turns read from a transcript's backlog, or read again after it was
    // rewritten, were there before: they move the count without a callback.
    if (now.fresh > 0) {
      diag::diag(
          fmt::format("[turn-watcher] turn_duration detected agent={} count {}->{} -> "
                      "turn_ended",
                      agent, last, now.total));
      on_turn(agent);
      // Dropped from its callback: nothing more, not even the poll's mark.
      if (state->stopped()) return;
    }
    last = now.total;
    if (after_poll) after_poll();
  }
}

class ThreadWatchToken final : public domain::WatchToken {
 public:
  ThreadWatchToken(std::shared_ptr<WatchState> state, std::thread thread)
      : state_(std::move(state)), thread_(std::move(thread)) {}
  ~ThreadWatchToken() override {
    {
      std::lock_guard lock(state_->mutex);
      state_->stop = true;
    }
    state_->wake.notify_all();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();  // dropped from its own callback: it ends on return
    else
      thread_.join();
  }

 private:
  std::shared_ptr<WatchState> state_;
  std::thread thread_;
};

}  // namespace

bool ClaudeTranscriptTurnWatcher::supports(const domain::AgentProfile& profile) {
  return supports_claude(profile.context_injection);
}

domain::TurnWatchHandle ClaudeTranscriptTurnWatcher::watch(
    domain::AgentId agent, std::optional<std::string> conversation, std::string_view working_dir,
    std::function<void(domain::AgentId)> on_turn) {
  std::string folder = claude_project_dir(home_, working_dir);
  diag::diag(fmt::format("[turn-watcher] arm agent={} dir={} conversation={}", agent, folder,
                         conversation ? *conversation : std::string("<none>")));
  auto state = std::make_shared<WatchState>();
  std::thread thread;
  try {
    thread = std::thread(
        [state, fs = fs_, folder = std::move(folder), agent, on_turn = std::move(on_turn),
         after_poll = after_poll_] { run_watch(state, *fs, folder, agent, on_turn, after_poll); });
  } catch (const std::system_error& e) {
    // The user's process limit: the agent runs on, its turns unseen here.
    diag::diag(fmt::format("[turn-watcher] agent={} not watched: {}", agent, e.what()));
  }
  return domain::TurnWatchHandle(
      std::make_unique<ThreadWatchToken>(std::move(state), std::move(thread)));
}

}  // namespace kavo::infrastructure
