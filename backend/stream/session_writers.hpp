// One writer thread per terminal, shared by both doors: a write blocked on
// a child that reads nothing holds up neither an event loop nor other
// terminals, and a terminal's writes land in the order they were posted.
//
// Owns its threads: `stop` ends and joins every one (also run by the
// destructor).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "domain/ids.hpp"

namespace kavo::backend::stream {

class SessionWriters {
 public:
  using Job = std::function<void()>;

  SessionWriters() = default;
  ~SessionWriters() { stop(); }
  SessionWriters(const SessionWriters&) = delete;
  SessionWriters& operator=(const SessionWriters&) = delete;

  // Runs the job on the session's writer after the jobs posted before it.
  // False (the job not run) when no writer can be started or after `stop`.
  bool post(domain::SessionId session, Job job);

  // Ends the session's writer once its queued jobs ran.
  void forget(domain::SessionId session);

  // Runs every queued job, then ends and joins every writer.
  void stop();

 private:
  struct Writer;
  void reap_locked();

  std::mutex mu_;
  bool stopped_ = false;
  std::map<domain::SessionId, std::shared_ptr<Writer>> writers_;
  std::list<std::shared_ptr<Writer>> retired_;
};

}  // namespace kavo::backend::stream
