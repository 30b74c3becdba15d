#include "application/orchestrator/bookkeeping.hpp"

#include <fmt/core.h>

#include "domain/events.hpp"
#include "domain/memory/harvest.hpp"
#include "domain/ports/conversation_log.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/handoff_store.hpp"
#include "domain/ports/handoff_summarizer.hpp"
#include "domain/ports/memory_store.hpp"

namespace kavo::application {

AppResult<void> RecordTurn::record(const domain::ConversationTurn& turn) {
  KAVO_TRY(ports_.log->append(turn.conversation, turn));
  std::optional<domain::Handoff> previous = KAVO_TRY(ports_.handoffs->load(turn.conversation));
  domain::Handoff next = ports_.summarizer->fold(std::move(previous), {turn});
  KAVO_TRY(ports_.handoffs->save(turn.conversation,
                                 domain::bound_handoff_summary(std::move(next), 4096)));
  return {};
}

MemoryHarvestOutcome HarvestMemoryFromTurn::harvest(const domain::ProjectPath& root,
                                                    std::string_view text) {
  domain::MemoryHarvestReport report = domain::parse_memory_directives(text);
  MemoryHarvestOutcome outcome;
  outcome.found = report.found;
  outcome.skipped = report.errors.size();
  outcome.errors = std::move(report.errors);
  for (domain::MemoryHarvestDirective& directive : report.directives) {
    const std::string slug = directive.slug.text();
    auto note = domain::Memory::create(
        domain::MemoryFrontmatter{directive.slug, std::move(directive.description), directive.type},
        std::move(directive.body));
    if (!note) {
      outcome.errors.push_back(fmt::format("invalid memory {}: {}", slug, note.error().message()));
      ++outcome.skipped;
      continue;
    }
    if (auto saved = persist(root, *note); !saved) {
      outcome.errors.push_back(fmt::format("store failed for {}: {}", slug, saved.error()));
      ++outcome.skipped;
      continue;
    }
    outcome.saved.push_back(slug);
  }
  return outcome;
}

Result<void, std::string> HarvestMemoryFromTurn::persist(const domain::ProjectPath& root,
                                                         const domain::Memory& note) {
  if (auto saved = ports_.memory->save(root, note); !saved)
    return std::unexpected(saved.error().message());
  ports_.events->publish(domain::DomainEvent::MemorySaved{note.frontmatter.name});
  return {};
}

}  // namespace kavo::application
