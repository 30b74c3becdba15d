// Threads that run short jobs for the agent inbox (a headless delivery, a
// grace period), each on its own thread so that their timings do not
// depend on one another. The owner ends them: its destruction wakes every
// sleep, and joins every thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/result.hpp"

namespace kavo::infrastructure {

class Workers {
 public:
  // What a job sees of its owner.
  class Stop {
   public:
    // Sleeps for `duration`; false when the owner ended it early.
    bool sleep_for(std::chrono::milliseconds duration) const;
    bool requested() const;

   private:
    friend class Workers;
    explicit Stop(Workers& owner) : owner_(owner) {}
    Workers& owner_;
  };

  // Why a job did not start: the workers were stopped, or no thread could
  // be made (the user's process limit).
  struct Refusal {
    bool stopped = false;
    std::string text;
  };

  Workers() = default;
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Starts `job` on a new thread; a refused job is dropped without running.
  Result<void, Refusal> spawn(std::function<void(const Stop&)> job);
  // Wakes every sleep, refuses new jobs and joins every thread.
  void stop_and_join();

 private:
  struct Entry {
    std::thread thread;
    bool done = false;
  };

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::list<Entry> entries_;
};

}  // namespace kavo::infrastructure
