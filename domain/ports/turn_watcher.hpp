// Watches an agent program's transcripts for finished turns.
//
// May be called from several threads at once. Operations that wait for a child or
// an agent block (run them on a worker thread); the others return at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

// Whatever keeps a turn watch running; destroying it stops the watch.
class WatchToken {
 public:
  virtual ~WatchToken() = default;
};

// An armed turn watch, owned by whoever armed it. Releasing it stops the
// watch.
class TurnWatchHandle {
 public:
  explicit TurnWatchHandle(std::unique_ptr<WatchToken> token) : token_(std::move(token)) {}

 private:
  std::unique_ptr<WatchToken> token_;
};

class TurnWatcher {
 public:
  virtual ~TurnWatcher() = default;
  virtual bool supports(const AgentProfile& profile) = 0;
  // Calls `on_turn` with the agent's id, on the watcher's own thread, for
  // each new finished turn of the project's newest transcript.
  virtual TurnWatchHandle watch(AgentId agent, std::optional<std::string> conversation,
                                std::string_view project_root,
                                std::function<void(AgentId)> on_turn) = 0;
};

}  // namespace kavo::domain
