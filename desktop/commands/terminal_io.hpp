// The threads behind the terminal commands: one output pump per client
// attachment, forwarding a terminal's chunks to the page channel of its
// registration while that registration is current, at the pace the page
// takes them (its subscription then holds the child back), and one writer per
// terminal, so that a write blocked on a child that reads nothing holds up
// neither the event loop nor other terminals, and a terminal's writes land
// in the order they were typed.
//
// Both own their threads: `stop` ends and joins every one (also run by the
// destructor); tests leak none.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "desktop/pty/pty_bridge.hpp"
#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/pty_port.hpp"

namespace kavo::desktop::commands {

// The control description of typed bytes for the log: "<empty>", "<bulk>"
// past 16 bytes, else escapes for line breaks, delete and the other control
// bytes, and "*" for each byte that would show as a character, so that no
// typed text (a password) reaches the log.
std::string describe_typed_bytes(std::span<const std::uint8_t> bytes);

class OutputPumps {
 public:
  // Sees each chunk before it is forwarded (the agent pump's rate-limit
  // detection).
  using Tap = std::function<void(const domain::ByteChunk&)>;

  explicit OutputPumps(std::shared_ptr<domain::PtyPort> pty) : pty_(std::move(pty)) {}
  ~OutputPumps() { stop(); }
  OutputPumps(const OutputPumps&) = delete;
  OutputPumps& operator=(const OutputPumps&) = delete;

  // Forwards the subscription's chunks to the registration `generation`
  // of the session until the output ends, the registration is replaced or
  // removed, or a send fails; then removes that registration if it is still
  // current. False when no thread could be started (or after `stop`).
  bool start(domain::SessionId session, std::uint64_t generation,
             std::unique_ptr<domain::Stream<domain::ByteChunk>> output,
             std::shared_ptr<PtyBridge> bridge, Tap tap = {});

  // Ends every pump (by taking its terminal's subscription, and waking it
  // when it waits for its page) and joins it.
  void stop();

  // Pumps started and not yet joined.
  std::size_t running();

 private:
  struct Pump;
  void reap_locked();

  std::shared_ptr<domain::PtyPort> pty_;
  std::mutex mu_;
  bool stopped_ = false;
  std::list<std::shared_ptr<Pump>> pumps_;
};

// Threads that end by themselves (a chat turn's reply pump); `join` waits
// for every one.
class TaskThreads {
 public:
  TaskThreads() = default;
  ~TaskThreads() { join(); }
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;

  // False when no thread could be started (or after `join`).
  bool start(std::function<void()> task);
  // Refuses new tasks, then joins every thread.
  void join();
  std::size_t running();

 private:
  struct Task;
  void reap_locked();

  std::mutex mu_;
  bool joined_ = false;
  std::list<std::shared_ptr<Task>> tasks_;
};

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

}  // namespace kavo::desktop::commands
