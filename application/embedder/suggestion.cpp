#include "application/embedder/suggestion.hpp"

#include <algorithm>
#include <utility>

#include "domain/events.hpp"
#include "domain/memory/index.hpp"
#include "domain/memory/memory.hpp"
#include "domain/ports/embedder_env_inspector.hpp"
#include "domain/ports/embedder_profile_store.hpp"
#include "domain/ports/embedder_prompt_store.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/memory_store.hpp"
#include "domain/profile/embedder.hpp"
#include "domain/project.hpp"

namespace kavo::application {

std::uint64_t index_token_size(std::span<const domain::MemoryIndexEntry> entries) {
  std::uint64_t total = 0;
  for (const domain::MemoryIndexEntry& e : entries) {
    const std::uint64_t bytes = e.slug.text().size() + e.title.size() + e.hook.size();
    total += std::max<std::uint64_t>(1, bytes / 4);
  }
  return total;
}

AppResult<void> CheckEmbedderSuggestion::execute(const domain::ProjectPath& root,
                                                 domain::ProjectId project) {
  {
    std::lock_guard lock(mutex_);
    if (suggested_.contains(project)) return {};
  }
  const std::vector<domain::EmbedderProfile> profiles = KAVO_TRY(ports_.profiles->list());
  if (std::any_of(profiles.begin(), profiles.end(), [](const domain::EmbedderProfile& p) {
        return p.strategy != domain::EmbedderStrategy::None;
      }))
    return {};
  if (ports_.prompts->read(root) == domain::EmbedderPromptDismissal::Never) return {};
  const std::vector<domain::MemoryIndexEntry> index = KAVO_TRY(ports_.memory->read_index(root)).entries();
  if (index_token_size(index) <= ports_.threshold) return {};
  {
    std::lock_guard lock(mutex_);
    if (!suggested_.insert(project).second) return {};
  }
  domain::EmbedderEnvReport report = ports_.inspector->inspect();
  ports_.events->publish(domain::DomainEvent::EmbedderSuggested{
      project, report.ollama_detected, std::move(report.onnx_cached_models),
      ports_.vector_http_enabled, ports_.vector_onnx_enabled});
  return {};
}

}  // namespace kavo::application
