#include "application/memory/usecases.hpp"

#include <fmt/core.h>

#include <map>
#include <optional>

#include "diag/diag.hpp"
#include "domain/events.hpp"
#include "domain/memory/index.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/memory_recall.hpp"
#include "domain/ports/memory_store.hpp"

namespace kavo::application {

namespace {

AppResult<domain::Memory> save_note(domain::MemoryStore& store, domain::EventBus& events,
                                    const domain::ProjectPath& root, domain::MemorySlug slug,
                                    const std::string& description, domain::MemoryType type,
                                    const std::string& content) {
  auto note = domain::Memory::create({slug, description, type}, content);
  if (!note) return std::unexpected(AppError::Invalid{note.error().message()});
  KAVO_TRY(store.save(root, *note));
  events.publish(domain::DomainEvent::MemorySaved{std::move(slug)});
  return std::move(*note);
}

}  // namespace

AppResult<domain::Memory> CreateMemory::execute(const CreateMemoryInput& input) {
  auto slug = domain::MemorySlug::create(input.name);
  if (!slug) return std::unexpected(AppError::Invalid{slug.error().message()});
  return save_note(*ports_.store, *ports_.events, input.root, std::move(*slug), input.description,
                   input.type, input.content);
}

AppResult<domain::Memory> UpdateMemory::execute(const UpdateMemoryInput& input) {
  return save_note(*ports_.store, *ports_.events, input.root, input.slug, input.description,
                   input.type, input.content);
}

AppResult<void> DeleteMemory::execute(const MemorySlugInput& input) {
  KAVO_TRY(ports_.store->delete_(input.root, input.slug));
  ports_.events->publish(domain::DomainEvent::MemoryDeleted{input.slug});
  return {};
}

AppResult<std::vector<domain::Memory>> ListMemories::execute(const domain::ProjectPath& root) {
  return KAVO_TRY(ports_.store->list(root));
}

AppResult<domain::Memory> GetMemory::execute(const MemorySlugInput& input) {
  return KAVO_TRY(ports_.store->get(input.root, input.slug));
}

AppResult<std::vector<domain::MemoryIndexEntry>> ReadMemoryIndex::execute(
    const domain::ProjectPath& root) {
  std::vector<domain::MemoryIndexEntry> entries =
      KAVO_TRY(ports_.store->read_index(root)).entries();
  // MEMORY.md keeps no type: each note's own file has it. A note that does
  // not load keeps its row (it can still be deleted) with the index's type,
  // and is named in the log. A slug listed twice is read once.
  std::map<std::string, std::optional<domain::MemoryType>, std::less<>> types;
  for (domain::MemoryIndexEntry& e : entries) {
    auto [at, fresh] = types.try_emplace(e.slug.text());
    if (fresh) {
      auto note = ports_.store->get(root, e.slug);
      if (note)
        at->second = note->frontmatter.type;
      else
        diag::diag(fmt::format("[memory] note {} of {} keeps the index's type: {}", e.slug.text(),
                               root.text(), note.error().message()));
    }
    if (at->second) e.type = *at->second;
  }
  return entries;
}

AppResult<std::vector<domain::MemorySlug>> ResolveMemoryLinks::execute(
    const MemorySlugInput& input) {
  const std::vector<domain::MemoryLink> links =
      KAVO_TRY(ports_.store->resolve_links(input.root, input.slug));
  std::vector<domain::MemorySlug> slugs;
  slugs.reserve(links.size());
  for (const auto& l : links) slugs.push_back(l.slug);
  return slugs;
}

AppResult<std::vector<domain::MemoryIndexEntry>> RecallMemory::execute(
    const RecallMemoryInput& input) {
  if (input.token_budget == 0) return std::vector<domain::MemoryIndexEntry>{};
  return KAVO_TRY(
             ports_.recall->recall(input.root, domain::RecallQuery{input.text, input.token_budget}))
      .entries();
}

}  // namespace kavo::application
