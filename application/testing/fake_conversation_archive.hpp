// A conversation archive over turns the test sets, for use-case tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "domain/ids.hpp"
#include "domain/ports/conversation_archive.hpp"
#include "domain/work/conversation_log.hpp"

namespace kavo::application::testing {

using domain::ConversationId;
using domain::PageCursor;
using domain::PageDirection;
using domain::TurnId;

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
