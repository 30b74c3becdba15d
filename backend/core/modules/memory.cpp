#include "backend/core/modules/memory.hpp"

#include <thread>

#include "application/embedder/profiles.hpp"
#include "application/embedder/suggestion.hpp"
#include "application/memory/usecases.hpp"
#include "domain/ports/embedder_profile_store.hpp"
#include "domain/ports/embedder_prompt_store.hpp"
#include "infrastructure/store/embedder/embedder.hpp"
#include "infrastructure/store/memory/recall.hpp"
#include "infrastructure/store/vector/vector_recall.hpp"

namespace kavo::backend::core {

namespace {

// Read on a thread of its own, whatever runs on the caller's.
domain::EmbedderProfile load_active_embedder(domain::EmbedderProfileStore& profiles) {
  domain::EmbedderProfile active = domain::EmbedderProfile::none();
  std::thread([&] {
    if (auto listed = profiles.list(); listed && !listed->empty()) active = listed->back();
  }).join();
  return active;
}

std::shared_ptr<domain::MemoryRecall> recall_for(const domain::EmbedderProfile& profile,
                                                 const MemoryModuleDeps& d) {
  namespace memory = infrastructure::store::memory;
  auto naive = std::make_shared<memory::NaiveMemoryRecall>(d.memory_store);
  auto embedder = infrastructure::store::embedder::embedder_from_profile(profile);
  if (!embedder) return naive;
  return std::make_shared<memory::AdaptiveMemoryRecall>(
      naive,
      std::make_shared<infrastructure::store::vector::VectorMemoryRecall>(std::move(embedder),
                                                                          d.memory_store, d.fs),
      d.memory_store, profile.strategy);
}

std::vector<application::OnnxModelView> onnx_catalogue() {
  std::vector<application::OnnxModelView> views;
  for (const auto& m : infrastructure::store::embedder::kOnnxModels)
    views.push_back({std::string(m.id), std::string(m.display_name), m.dimension, m.approx_size_mb,
                     m.recommended});
  return views;
}

}  // namespace

MemoryModule::MemoryModule(const MemoryModuleDeps& d)
    : memory_store(d.memory_store),
      embedder_profile_store(d.embedder_profile_store),
      active_embedder(load_active_embedder(*d.embedder_profile_store)),
      memory_recall(recall_for(active_embedder, d)),
      embedder_prompt_store(d.embedder_prompt_store),
      embedder_env(d.embedder_env),
      check_embedder_suggestion(std::make_shared<application::CheckEmbedderSuggestion>(
          application::CheckEmbedderSuggestionPorts{d.embedder_profile_store, d.memory_store,
                                                    d.embedder_prompt_store, d.embedder_env,
                                                    d.events})),
      save_embedder_profile(std::make_shared<application::SaveEmbedderProfile>(
          application::SaveEmbedderProfilePorts{d.embedder_profile_store})),
      list_embedder_profiles(std::make_shared<application::ListEmbedderProfiles>(
          application::ListEmbedderProfilesPorts{d.embedder_profile_store})),
      delete_embedder_profile(std::make_shared<application::DeleteEmbedderProfile>(
          application::DeleteEmbedderProfilePorts{d.embedder_profile_store})),
      describe_embedder_engines(std::make_shared<application::DescribeEmbedderEngines>(
          application::DescribeEmbedderEnginesPorts{onnx_catalogue(), d.embedder_env})),
      dismiss_embedder_suggestion(std::make_shared<application::DismissEmbedderSuggestion>(
          application::DismissEmbedderSuggestionPorts{d.embedder_prompt_store})),
      create_memory(std::make_shared<application::CreateMemory>(
          application::CreateMemoryPorts{d.memory_store, d.events})),
      update_memory(std::make_shared<application::UpdateMemory>(
          application::UpdateMemoryPorts{d.memory_store, d.events})),
      list_memories(std::make_shared<application::ListMemories>(
          application::ListMemoriesPorts{d.memory_store})),
      get_memory(
          std::make_shared<application::GetMemory>(application::GetMemoryPorts{d.memory_store})),
      delete_memory(std::make_shared<application::DeleteMemory>(
          application::DeleteMemoryPorts{d.memory_store, d.events})),
      read_memory_index(std::make_shared<application::ReadMemoryIndex>(
          application::ReadMemoryIndexPorts{d.memory_store})),
      resolve_memory_links(std::make_shared<application::ResolveMemoryLinks>(
          application::ResolveMemoryLinksPorts{d.memory_store})),
      recall_memory(std::make_shared<application::RecallMemory>(
          application::RecallMemoryPorts{memory_recall})) {}

}  // namespace kavo::backend::core
