// One page of a conversation's turns, before or after an anchor turn, as
// the client shows them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/conversation/providers.hpp"
#include "application/error.hpp"
#include "domain/ports/conversation_archive.hpp"
#include "domain/work/conversation_log.hpp"

namespace kavo::application {

struct TurnView {
  domain::TurnId id;
  std::uint64_t at_ms = 0;
  domain::TurnRole role = domain::TurnRole::Prompt;
  // Absent for a human's turn.
  std::optional<domain::AgentId> source;
  std::string text;
  // Unicode scalar values of `text`.
  std::uint64_t text_len = 0;

  static TurnView from(domain::ConversationTurn turn);
  friend bool operator==(const TurnView&, const TurnView&) = default;
};

struct TurnPage {
  std::vector<TurnView> turns;
  bool has_more = false;
  // Where the next page in the same direction starts: the oldest turn of a
  // backward page, the newest of a forward page.
  std::optional<domain::TurnId> next_anchor;
};

struct ReadConversationPagePorts {
  std::shared_ptr<ConversationArchiveProvider> archives;
};

class ReadConversationPage {
 public:
  explicit ReadConversationPage(ReadConversationPagePorts ports) : ports_(std::move(ports)) {}
  // A limit of 0 asks for the archive's default.
  AppResult<TurnPage> execute(std::string project_root, domain::ConversationId conversation,
                              std::size_t limit, domain::PageCursor cursor);

 private:
  ReadConversationPagePorts ports_;
};

}  // namespace kavo::application
