// The conversation log of one project: each conversation's turns as
// compact JSON lines in `.kavoi/conversations/<id>/log.jsonl`, older turns
// rotated into numbered archive segments `log.<N>.jsonl` (at most 20 kept)
// and paged across segments and live log.
//
// Appends and rotations of one conversation hold the process-wide document
// lock of its `log.jsonl`, so they exclude each other across every store
// object of the process. Reads take no lock: a line being appended reads as
// torn and is skipped, and a rewritten file is replaced by a rename.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/ports/conversation_archive.hpp"
#include "domain/ports/conversation_log.hpp"
#include "domain/work/conversation_log.hpp"

namespace kavo::infrastructure {

// At most this many segments remain after a rotation; the oldest go first.
inline constexpr std::size_t kArchiveSegmentsKept = 20;

// The turns of one log file in file order. Blank lines and lines that do
// not read as a turn are skipped; invalid UTF-8 reads as U+FFFD. A missing
// file (or folder) is empty.
domain::StoreResult<std::vector<domain::ConversationTurn>> read_segment(std::string_view path);

// The index N of a segment file name "log.<N>.jsonl": decimal digits with
// one optional leading "+", leading zeros allowed, 1 to 2^64 - 1.
std::optional<std::uint64_t> parse_archive_index(std::string_view name);

class FsConversationLog final : public domain::ConversationLog, public domain::ConversationArchive {
 public:
  // Touches nothing on disk.
  explicit FsConversationLog(std::string_view project_root);

  domain::StoreResult<void> append(domain::ConversationId conversation,
                                   domain::ConversationTurn turn) override;
  domain::StoreResult<std::vector<domain::ConversationTurn>> read(
      domain::ConversationId conversation, std::optional<domain::TurnId> since) override;
  domain::StoreResult<std::vector<domain::ConversationTurn>> last(
      domain::ConversationId conversation, std::size_t n) override;

  domain::StoreResult<domain::ConversationStats> stats(
      domain::ConversationId conversation) override;
  domain::StoreResult<void> rotate(domain::ConversationId conversation,
                                   domain::TurnId up_to) override;
  // One streaming pass over the segments and the live log, keeping only the
  // page and the ids seen. A turn id met again is dropped (the first copy
  // wins); the anchor itself is never in the page. `next` continues from
  // the page's edge while `has_more` holds.
  domain::StoreResult<domain::ConversationPage> page(domain::ConversationId conversation,
                                                     domain::PageCursor cursor,
                                                     std::size_t limit) override;

  std::string conversation_dir(domain::ConversationId conversation) const;
  std::string log_path(domain::ConversationId conversation) const;
  std::string archive_path(domain::ConversationId conversation, std::uint64_t index) const;
  // Ascending; a missing folder has none.
  domain::StoreResult<std::vector<std::uint64_t>> archive_indices(
      domain::ConversationId conversation) const;

 private:
  std::string root_;
};

}  // namespace kavo::infrastructure
