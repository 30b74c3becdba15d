#include "backend/core/modules/memory.hpp"

#include <thread>

#include "application/embedder/suggestion.hpp"
#include "application/memory/usecases.hpp"
#include "domain/ports/embedder_profile_store.hpp"
#include "domain/ports/embedder_prompt_store.hpp"

namespace kavo::backend::core {

MemoryModule::MemoryModule(const MemoryModuleDeps& d)
    : memory_store(d.memory_store),
      memory_recall(d.memory_recall),
      embedder_profile_store(d.embedder_profile_store),
      active_embedder(domain::EmbedderProfile::none()),
      embedder_prompt_store(d.embedder_prompt_store),
      embedder_env(d.embedder_env),
      check_embedder_suggestion(std::make_shared<application::CheckEmbedderSuggestion>(
          d.embedder_profile_store, d.memory_store, d.embedder_prompt_store, d.embedder_env,
          d.events)),
      create_memory(std::make_shared<application::CreateMemory>(d.memory_store, d.events)),
      update_memory(std::make_shared<application::UpdateMemory>(d.memory_store, d.events)),
      list_memories(std::make_shared<application::ListMemories>(d.memory_store)),
      get_memory(std::make_shared<application::GetMemory>(d.memory_store)),
      delete_memory(std::make_shared<application::DeleteMemory>(d.memory_store, d.events)),
      read_memory_index(std::make_shared<application::ReadMemoryIndex>(d.memory_store)),
      resolve_memory_links(std::make_shared<application::ResolveMemoryLinks>(d.memory_store)),
      recall_memory(std::make_shared<application::RecallMemory>(d.memory_recall)) {
  // Read on a thread of its own, whatever runs on the caller's.
  std::thread([this] {
    if (auto listed = embedder_profile_store->list(); listed && !listed->empty())
      active_embedder = listed->back();
  }).join();
}

}  // namespace kavo::backend::core
