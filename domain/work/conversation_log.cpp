#include "domain/work/conversation_log.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/validation.hpp"
#include "domain/work/summary_lines.hpp"
#include "domain/work/text.hpp"
#include "json/codec.hpp"

namespace kavo::domain {

std::size_t clamp_page_limit(std::size_t requested) {
  if (requested == 0) return 50;
  return std::min<std::size_t>(requested, 200);
}

namespace {

bool blank(std::string_view line) { return validation::trim_white_space(line).empty(); }

std::string join(const std::vector<std::string_view>& lines, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

// The last field line cut to the budget, its label part kept whole.
std::string shorten_field_line(std::string_view line, std::size_t budget) {
  const std::size_t colon = line.find(":** ");
  const std::string_view label =
      colon == std::string_view::npos ? line.substr(0, 4) : line.substr(0, colon + 4);
  const std::size_t label_chars = validation::count_chars(label);
  std::string out(label);
  if (label_chars < budget)
    out.append(first_chars(line.substr(label.size()), budget - label_chars));
  return out;
}

}  // namespace

Handoff bound_handoff_summary(Handoff handoff, std::size_t max_chars) {
  if (validation::count_chars(handoff.summary) <= max_chars) return handoff;

  std::vector<std::string_view> head;
  std::vector<std::string_view> fields;
  for (std::string_view line : split_summary_lines(handoff.summary)) {
    if (is_field_line(line))
      fields.push_back(line);
    else if (fields.empty())
      head.push_back(line);
  }
  while (!head.empty() && blank(head.back())) head.pop_back();
  const std::string head_text = join(head);
  const std::size_t head_chars = validation::count_chars(head_text);
  const std::size_t reserved = head_chars + (head_text.empty() ? 0 : 2);
  const std::size_t budget = max_chars > reserved ? max_chars - reserved : 0;

  // Newest first: walk back while the lines fit.
  std::size_t first_kept = fields.size();
  std::size_t total = 0;
  while (first_kept > 0) {
    const std::size_t cost =
        validation::count_chars(fields[first_kept - 1]) + (first_kept < fields.size() ? 1 : 0);
    if (total + cost > budget) break;
    total += cost;
    --first_kept;
  }
  std::string shortened;
  std::vector<std::string_view> kept(fields.begin() + static_cast<std::ptrdiff_t>(first_kept),
                                     fields.end());
  if (kept.empty() && !fields.empty()) {
    shortened = shorten_field_line(fields.back(), budget);
    kept.push_back(shortened);
  }

  std::string result = head_text;
  if (!head_text.empty() && !kept.empty()) result.append("\n\n");
  result.append(join(kept));
  result.resize(first_chars(result, max_chars).size());
  handoff.summary = std::move(result);
  return handoff;
}

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<TurnRole>) {
  return json::names<TurnRole>({{TurnRole::Prompt, "prompt"},
                                {TurnRole::Response, "response"},
                                {TurnRole::ToolActivity, "toolActivity"}});
}
KAVO_JSON_DEFINE(TurnRole)

constexpr auto json_schema(json::Tag<ConversationTurn>) {
  using R = ConversationTurn;
  return json::record<R>("ConversationTurn", json::required("id", &R::id),
                         json::required("conversation", &R::conversation),
                         json::required("atMs", &R::at_ms), json::required("source", &R::source),
                         json::required("role", &R::role), json::required("text", &R::text));
}
KAVO_JSON_DEFINE(ConversationTurn)

}  // namespace kavo::domain
