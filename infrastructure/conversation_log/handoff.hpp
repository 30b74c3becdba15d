// The hand-off of each conversation: the turn its summary reaches, an
// optional one-line objective and the Markdown summary, kept as
// `.kavoi/conversations/<id>/handoff.md`:
//
//   ---
//   upTo: <turn id>
//   objective: <text>        (only with an objective)
//   ---
//   <summary, verbatim>
//
// Reading is lenient (keys in any order, blanks around keys and values,
// unknown keys); a document that does not read fails with one of five
// fixed texts and stays as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domain/ports/handoff_store.hpp"
#include "domain/work/conversation_log.hpp"

namespace kavo::infrastructure {

// The hand-off in `text`, or the reason it is not one (without the
// "handoff.md: " prefix that the store adds).
Result<domain::Handoff, std::string> parse_handoff(std::string_view text);

// The document of `handoff`. An objective holding a line break is written
// flattened (white-space runs to one blank), since one line is all the
// document has room for.
std::string render_handoff(const domain::Handoff& handoff);

class FsHandoffStore final : public domain::HandoffStore {
 public:
  // Touches nothing on disk.
  explicit FsHandoffStore(std::string_view project_root);

  domain::StoreResult<std::optional<domain::Handoff>> load(
      domain::ConversationId conversation) override;
  // Replaces the document whole under its document lock.
  domain::StoreResult<void> save(domain::ConversationId conversation,
                                 domain::Handoff handoff) override;

  std::string handoff_path(domain::ConversationId conversation) const;

 private:
  std::string root_;
};

}  // namespace kavo::infrastructure
