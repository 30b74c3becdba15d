// The threads that move a terminal's output to its clients, shared by both
// doors: one pump per client attachment, forwarding the terminal's chunks
// to the bridge registration it was started for while that registration is
// current. The window's pumps go at the pace their client takes them (the
// terminal's paced subscription then holds the child back); the remote
// door's read unpaced subscriptions, which a client that falls behind
// loses, and never wait for their client.
//
// `T` is the bridge's item: the window's byte text (`std::string`) or the
// WebSocket's `ByteChunk`.
//
// Owns its threads: `stop` ends and joins every one (also run by the
// destructor); tests leak none.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "backend/stream/output_bridge.hpp"
#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::backend::stream {

template <class T>
class OutputPumps {
 public:
  using Bridge = OutputBridge<domain::SessionId, T>;
  // Sees each chunk before it is forwarded (the agent pump's rate-limit
  // detection).
  using Tap = std::function<void(const domain::ByteChunk&)>;

  // Which of the terminal's subscriptions the pumps read.
  enum class Feed : std::uint8_t { Paced, Unpaced };

  explicit OutputPumps(std::shared_ptr<domain::PtyPort> pty, Feed feed = Feed::Paced)
      : pty_(std::move(pty)), feed_(feed) {}
  ~OutputPumps() { stop(); }
  OutputPumps(const OutputPumps&) = delete;
  OutputPumps& operator=(const OutputPumps&) = delete;

  // Forwards the subscription's chunks to the registration `generation`
  // of the session until the output ends, the registration is replaced or
  // removed, or a send fails; then removes that registration if it is still
  // current. An output that ended because the terminal's child exited is
  // told to that registration first (`OutputSink::ended`, with the exit
  // code): the one place either door learns that a terminal's program has
  // ended; one the terminal dropped because its client fell behind, as
  // `OutputSink::fell_behind`. False when no thread could be started (or
  // after `stop`).
  bool start(domain::SessionId session, std::uint64_t generation,
             std::unique_ptr<domain::Stream<domain::ByteChunk>> output,
             std::shared_ptr<Bridge> bridge, Tap tap = {});

  // Ends every pump (by taking its terminal's subscription, and waking it
  // when it waits for its client) and joins it.
  void stop();

  // Pumps started and not yet joined.
  std::size_t running();

 private:
  struct Pump {
    domain::SessionId session;
    std::thread thread;
    std::stop_source stop;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };
  void reap_locked();

  std::shared_ptr<domain::PtyPort> pty_;
  Feed feed_;
  std::mutex mu_;
  bool stopped_ = false;
  std::list<std::shared_ptr<Pump>> pumps_;
};

extern template class OutputPumps<std::string>;
extern template class OutputPumps<domain::ByteChunk>;

}  // namespace kavo::backend::stream
