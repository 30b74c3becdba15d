// SIGTERM, SIGINT and SIGHUP (a log-out, a session manager, Ctrl-C in the
// terminal that started kavo) as an exit request. The handler only writes
// the signal's number into a pipe; a thread of its own reads it and hands
// the first signal to the owner, which runs the orderly shutdown. A second
// signal ends the process at once from the handler (`_exit(128 + signal)`):
// the user asked twice.
//
//   ExitSignals signals([&](int signo) { request_orderly_exit(); });
#pragma once

#include <functional>
#include <thread>

namespace kavo::desktop {

class ExitSignals {
 public:
  // Installs the handlers; `on_first` runs once, on the watching thread,
  // and must not wait for work that outlives this object. Without a pipe
  // (no descriptor left) it says so in the log and installs nothing. One
  // at a time per process.
  explicit ExitSignals(std::function<void(int signo)> on_first);
  // Puts the earlier handlers back and ends the watching thread; a signal
  // seen before still counts as the first.
  ~ExitSignals();
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

 private:
  std::function<void(int)> on_first_;
  std::jthread watcher_;
};

}  // namespace kavo::desktop
