// Notices the end of each turn of a Claude Code agent: a watch polls the
// transcripts of the agent's working folder every 300 ms and calls back
// once for every poll that finds new "turn_duration" markers. A poll reads
// only what the transcripts gained, and looks only at those the kernel
// tells changed (TurnEndCounter): an idle agent's watch costs next to
// nothing, whatever its folder holds.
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
  // `after_poll`, when given, is called on the watch thread after each
  // poll: a poll need not touch the file system, so the only sign of one.
  ClaudeTranscriptTurnWatcher(std::string home, std::shared_ptr<domain::FileSystem> fs,
                              std::function<void()> after_poll = {})
      : home_(std::move(home)), fs_(std::move(fs)), after_poll_(std::move(after_poll)) {}

  bool supports(const domain::AgentProfile& profile) override;
  // The watch runs on a thread of its own until the handle is dropped; the
  // drop wakes and joins it (from inside the callback it only stops it).
  domain::TurnWatchHandle watch(domain::AgentId agent, std::optional<std::string> conversation,
                                std::string_view working_dir,
                                std::function<void(domain::AgentId)> on_turn) override;

 private:
  std::string home_;
  std::shared_ptr<domain::FileSystem> fs_;
  std::function<void()> after_poll_;
};

}  // namespace kavo::infrastructure
