// Notices the end of each turn of a Claude Code agent: a watch polls the
// transcripts of the agent's working folder every 300 ms and calls back
// once for every poll that finds more "turn_duration" markers than the
// poll before. A poll reads only what the transcripts gained
// (TurnEndCounter): an idle agent's watch costs a listing and a look at
// each transcript, whatever their size.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/ports/turn_watcher.hpp"

namespace kavo::infrastructure {

inline constexpr std::chrono::milliseconds kTurnWatchPoll{300};

class ClaudeTranscriptTurnWatcher final : public domain::TurnWatcher {
 public:
  ClaudeTranscriptTurnWatcher(std::string home, std::shared_ptr<domain::FileSystem> fs)
      : home_(std::move(home)), fs_(std::move(fs)) {}

  bool supports(const domain::AgentProfile& profile) override;
  // The watch runs on a thread of its own until the handle is dropped; the
  // drop wakes and joins it (from inside the callback it only stops it).
  domain::TurnWatchHandle watch(domain::AgentId agent, std::optional<std::string> conversation,
                                std::string_view working_dir,
                                std::function<void(domain::AgentId)> on_turn) override;

 private:
  std::string home_;
  std::shared_ptr<domain::FileSystem> fs_;
};

}  // namespace kavo::infrastructure
