// The threads behind the terminal commands: the output pumps and writers
// (the ones both doors share, over the window's terminal bridge) and the
// threads of chat turns and log rotations. Each owns its threads: `stop`
// or `join` ends and joins every one (also run by the destructor); tests
// leak none.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "backend/stream/output_pumps.hpp"
#include "backend/stream/session_writers.hpp"
#include "desktop/pty/pty_bridge.hpp"
#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::desktop::commands {

// The control description of typed bytes for the log: "<empty>", "<bulk>"
// past 16 bytes, else escapes for line breaks, delete and the other control
// bytes, which explain a fault, and for each run of text only its length
// ("<3 chars>"), so that no typed text (a password) reaches the log.
std::string describe_typed_bytes(std::span<const std::uint8_t> bytes);

// The pump and writer both doors share (backend/stream/), over the
// window's terminal bridge.
using OutputPumps = backend::stream::OutputPumps<std::string>;
using SessionWriters = backend::stream::SessionWriters;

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

}  // namespace kavo::desktop::commands
