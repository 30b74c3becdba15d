#include "infrastructure/sandbox/leftovers.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"
#include "diag/diag.hpp"

namespace kavo::infrastructure {

namespace {

class Leftovers {
 public:
  Leftovers() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  // At our end what is left ends with us, as it would had we died.
  ~Leftovers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    poke();
    if (watcher_.joinable()) watcher_.join();
  }

  void keep(const std::string& agent, std::uint64_t launch, std::unique_ptr<AgentHolder> holder,
            std::unique_ptr<CoverKeeper> keeper) {
    {
      std::lock_guard lock(mutex_);
      entries_.push_back({agent, launch, std::move(holder), std::move(keeper)});
      // At the user's process limit there may be no thread for it: what is
      // kept then stays until its agent's next launch or our end, and the
      // next keep tries again.
      if (!watcher_.joinable() && wake_) {
        try {
          watcher_ = std::thread([this] { watch(); });
        } catch (const std::system_error& e) {
          diag::diag(
              "[sandbox] what an ended agent left running is kept until its next launch: "
              "no thread to watch it: " +
              std::string(e.what()));
        }
      }
    }
    poke();
  }

  void end(const std::string& agent, std::uint64_t launch) {
    std::vector<Entry> ended;
    {
      std::lock_guard lock(mutex_);
      ended = take(agent, launch);
    }
    if (!ended.empty()) poke();
    // Dropped here, out of the lock: each holder ends its agent's
    // processes and is waited for.
  }

 private:
  struct Entry {
    std::string agent;
    std::uint64_t launch = 0;
    std::unique_ptr<AgentHolder> holder;
    std::unique_ptr<CoverKeeper> keeper;
  };

  // The entries of the agent's launches but `launch`.
  std::vector<Entry> take(const std::string& agent, std::uint64_t launch) {
    std::vector<Entry> taken;
    const auto moved =
        std::stable_partition(entries_.begin(), entries_.end(), [&](const Entry& e) {
          return e.agent != agent || e.launch == launch;
        });
    std::move(moved, entries_.end(), std::back_inserter(taken));
    entries_.erase(moved, entries_.end());
    return taken;
  }

  void poke() {
    const std::uint64_t one = 1;
    if (wake_) (void)!::write(wake_.get(), &one, sizeof one);
  }

  // Drops each entry whose holder has exited: its agent left nothing more.
  void watch() {
    for (;;) {
      std::vector<pollfd> watched{{wake_.get(), POLLIN, 0}};
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        for (const Entry& entry : entries_)
          if (entry.holder && entry.holder->pidfd() >= 0)
            watched.push_back({entry.holder->pidfd(), POLLIN, 0});
      }
      if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) break;
      std::uint64_t count;
      (void)!::read(wake_.get(), &count, sizeof count);
      std::vector<Entry> ended;
      {
        std::lock_guard lock(mutex_);
        // Asked of each holder itself: a number polled may have been
        // closed and taken by another since.
        for (auto it = entries_.begin(); it != entries_.end();) {
          pollfd exited{it->holder->pidfd(), POLLIN, 0};
          if (exited.fd >= 0 && ::poll(&exited, 1, 0) > 0) {
            ended.push_back(std::move(*it));
            it = entries_.erase(it);
          } else {
            ++it;
          }
        }
      }
    }
    std::vector<Entry> left;
    {
      std::lock_guard lock(mutex_);
      left = std::move(entries_);
    }
  }

  std::mutex mutex_;
  std::vector<Entry> entries_;
  UniqueFd wake_;
  std::thread watcher_;
  bool stopping_ = false;
};

Leftovers& leftovers() {
  static Leftovers instance;
  return instance;
}

}  // namespace

void keep_leftovers(const std::string& agent, std::uint64_t launch,
                    std::unique_ptr<AgentHolder> holder, std::unique_ptr<CoverKeeper> keeper) {
  if (!holder) return;
  leftovers().keep(agent, launch, std::move(holder), std::move(keeper));
}

void end_leftovers(const std::string& agent, std::uint64_t launch) {
  if (!agent.empty()) leftovers().end(agent, launch);
}

}  // namespace kavo::infrastructure
