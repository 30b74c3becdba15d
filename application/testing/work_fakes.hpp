// Stand-ins for the background runner, the command archive and the
// conversation archive, for the use-case tests.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "application/background.hpp"
#include "domain/ports/background_task_runner.hpp"
#include "domain/ports/conversation_archive.hpp"
#include "domain/work/conversation_log.hpp"

namespace kavo::application::testing {

using domain::BackgroundTaskPortError;
using domain::ConversationId;
using domain::PageCursor;
using domain::PageDirection;
using domain::TaskId;
using domain::TurnId;

// Records every spawn and cancel; fails once when told to.
class FakeRunner final : public domain::BackgroundTaskRunner {
 public:
  Result<void, BackgroundTaskPortError> spawn(const domain::BackgroundTaskSpec& spec) override {
    spawned.push_back(spec);
    if (auto e = std::exchange(fail_spawn, std::nullopt)) return std::unexpected(*e);
    return {};
  }
  Result<void, BackgroundTaskPortError> cancel(TaskId id) override {
    cancelled.push_back(id);
    if (auto e = std::exchange(fail_cancel, std::nullopt)) return std::unexpected(*e);
    return {};
  }
  std::unique_ptr<domain::CompletionStream> subscribe_completions() override { return nullptr; }
  std::vector<domain::BackgroundTaskSpec> spawned;
  std::vector<TaskId> cancelled;
  std::optional<BackgroundTaskPortError> fail_spawn, fail_cancel;
};

class FakeCommandArchive final : public BackgroundCommandArchive {
 public:
  std::optional<domain::SpawnSpec> spec_for(TaskId id) override {
    auto it = specs.find(id);
    if (it == specs.end()) return std::nullopt;
    return it->second;
  }
  std::map<TaskId, domain::SpawnSpec> specs;
};

// Turns in chronological order, paged as the archive promises.
class FakeConversationArchive final : public domain::ConversationArchive {
 public:
  domain::StoreResult<domain::ConversationStats> stats(ConversationId) override {
    if (fail_stats) return std::unexpected(*fail_stats);
    return stats_value;
  }
  domain::StoreResult<void> rotate(ConversationId, TurnId up_to) override {
    rotated.push_back(up_to);
    return {};
  }
  domain::StoreResult<domain::ConversationPage> page(ConversationId, PageCursor cursor,
                                                     std::size_t limit) override {
    limits.push_back(limit);
    const std::size_t n = domain::effective_page_limit(limit);
    std::size_t begin = 0, end = turns.size();
    if (cursor.anchor) {
      auto it = std::find_if(turns.begin(), turns.end(),
                             [&](const auto& t) { return t.id == *cursor.anchor; });
      if (it == turns.end()) return domain::ConversationPage{};
      const std::size_t at = it - turns.begin();
      if (cursor.direction == PageDirection::Backward)
        end = at;
      else
        begin = at + 1;
    }
    domain::ConversationPage page;
    if (cursor.direction == PageDirection::Backward) {
      const std::size_t from = end > n ? end - n : 0;
      page.turns.assign(turns.begin() + from, turns.begin() + end);
      page.has_more = from > begin;
    } else {
      const std::size_t to = std::min(end, begin + n);
      page.turns.assign(turns.begin() + begin, turns.begin() + to);
      page.has_more = to < end;
    }
    return page;
  }
  std::vector<domain::ConversationTurn> turns;
  domain::ConversationStats stats_value;
  std::optional<domain::StoreError> fail_stats;
  std::vector<TurnId> rotated;
  std::vector<std::size_t> limits;
};

}  // namespace kavo::application::testing
