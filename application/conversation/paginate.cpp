#include "application/conversation/paginate.hpp"

#include "domain/validation.hpp"

namespace kavo::application {

TurnView TurnView::from(domain::ConversationTurn turn) {
  TurnView v;
  v.id = turn.id;
  v.at_ms = turn.at_ms;
  v.role = turn.role;
  if (const auto* agent = std::get_if<domain::AgentInput>(&turn.source)) v.source = agent->agent_id;
  v.text_len = domain::validation::count_chars(turn.text);
  v.text = std::move(turn.text);
  return v;
}

AppResult<TurnPage> ReadConversationPage::execute(std::string project_root,
                                                  domain::ConversationId conversation,
                                                  std::size_t limit, domain::PageCursor cursor) {
  auto archive = ports_.archives->conversation_archive_for(project_root);
  if (!archive) return TurnPage{};
  domain::ConversationPage page = KAVO_TRY(archive->page(conversation, cursor, limit));
  TurnPage out;
  out.has_more = page.has_more;
  if (!page.turns.empty())
    out.next_anchor = cursor.direction == domain::PageDirection::Backward ? page.turns.front().id
                                                                          : page.turns.back().id;
  out.turns.reserve(page.turns.size());
  for (auto& t : page.turns) out.turns.push_back(TurnView::from(std::move(t)));
  return out;
}

}  // namespace kavo::application
