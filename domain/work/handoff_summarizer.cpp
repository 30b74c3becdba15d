#include "domain/work/handoff_summarizer.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "domain/validation.hpp"
#include "domain/work/summary_lines.hpp"
#include "domain/work/text.hpp"

namespace kavo::domain {

namespace {

std::string_view label_of(TurnRole role) {
  switch (role) {
    case TurnRole::Prompt: return "Prompt";
    case TurnRole::Response: return "Response";
    case TurnRole::ToolActivity: return "Tool";
  }
  return "Tool";
}

std::optional<std::string> objective_of(std::span<const ConversationTurn> turns) {
  for (const ConversationTurn& t : turns) {
    if (t.role != TurnRole::Prompt) continue;
    const std::string flat = flatten_white_space(t.text);
    if (flat.empty()) return std::nullopt;
    return std::string(first_chars(flat, HeuristicHandoffSummarizer::kObjectiveMaxChars));
  }
  return std::nullopt;
}

}  // namespace

Handoff HeuristicHandoffSummarizer::fold(const std::optional<Handoff>& previous,
                                         std::span<const ConversationTurn> turns) {
  if (turns.empty()) return previous ? *previous : Handoff{};

  std::optional<std::string> objective =
      previous && previous->objective ? previous->objective : objective_of(turns);

  std::vector<std::string> lines;
  if (previous)
    for (std::string_view line : split_summary_lines(previous->summary))
      if (is_field_line(line)) lines.emplace_back(line);
  for (const ConversationTurn& t : turns) {
    const std::string flat = flatten_white_space(t.text);
    std::string line = "- **";
    line.append(label_of(t.role));
    line.append(":** ");
    if (validation::count_chars(flat) > kFieldValueMaxChars) {
      line.append(first_chars(flat, kFieldValueMaxChars));
      line.append("\u2026");
    } else {
      line.append(flat);
    }
    lines.push_back(std::move(line));
  }
  const std::size_t first = lines.size() > kMaxFieldLines ? lines.size() - kMaxFieldLines : 0;

  std::string summary;
  if (objective) summary = "**Objectif :** " + *objective;
  for (std::size_t i = first; i < lines.size(); ++i) {
    summary.append(i == first ? (objective ? "\n\n" : "") : "\n");
    summary.append(lines[i]);
  }
  return Handoff{std::move(summary), std::move(objective), turns.back().id};
}

}  // namespace kavo::domain
