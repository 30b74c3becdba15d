// The archived turns of a conversation, read page by page.
//
// May be shared by several threads; every operation blocks (run it on a worker
// thread). Where an operation takes a project root it works on that project's
// documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/store_error.hpp"

namespace kavo::domain {

struct ConversationStats {
  // The non-blank lines of the live log that read as a turn.
  std::uint64_t turns = 0;
  std::uint64_t bytes = 0;

  friend bool operator==(const ConversationStats&, const ConversationStats&) = default;
};

enum class PageDirection : std::uint8_t { Backward, Forward };

struct PageCursor {
  std::optional<TurnId> anchor;
  PageDirection direction = PageDirection::Backward;

  friend bool operator==(const PageCursor&, const PageCursor&) = default;
};

struct ConversationPage {
  std::vector<ConversationTurn> turns;
  std::optional<PageCursor> next;
  bool has_more = false;
};

// The page size that `page` uses for a requested limit: 0 means 50, more
// than 200 means 200.
std::size_t effective_page_limit(std::size_t limit);

class ConversationArchive {
 public:
  virtual ~ConversationArchive() = default;
  virtual StoreResult<ConversationStats> stats(ConversationId conversation) = 0;
  // Moves the turns before `up_to` into a new archive segment. Nothing
  // happens when `up_to` is the first turn or not in the live log.
  virtual StoreResult<void> rotate(ConversationId conversation, TurnId up_to) = 0;
  // Pages through the archive segments and the live log; the limit as
  // effective_page_limit says.
  virtual StoreResult<ConversationPage> page(ConversationId conversation, PageCursor cursor,
                                             std::size_t limit) = 0;
};

}  // namespace kavo::domain
