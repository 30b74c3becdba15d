// Memory notes, their index, links and recall, and the embedder that the
// recall runs on: the embedder profiles the settings save, list and
// delete, the engines the machine offers, and the suggestion every launch
// checks with the answer a project gave it.
#pragma once

#include <memory>

#include "domain/profile/embedder.hpp"

namespace kavo::domain {
class EmbedderEnvInspector;
class FileSystem;
class EmbedderProfileStore;
class EmbedderPromptStore;
class EventBus;
class MemoryRecall;
class MemoryStore;
}  // namespace kavo::domain
namespace kavo::application {
class CheckEmbedderSuggestion;
class CreateMemory;
class DeleteEmbedderProfile;
class DescribeEmbedderEngines;
class DismissEmbedderSuggestion;
class ListEmbedderProfiles;
class SaveEmbedderProfile;
class DeleteMemory;
class GetMemory;
class ListMemories;
class ReadMemoryIndex;
class RecallMemory;
class ResolveMemoryLinks;
class UpdateMemory;
}  // namespace kavo::application

namespace kavo::backend::core {

struct MemoryModuleDeps {
  std::shared_ptr<domain::MemoryStore> memory_store;
  // The vector recall's documents.
  std::shared_ptr<domain::FileSystem> fs;
  std::shared_ptr<domain::EmbedderProfileStore> embedder_profile_store;
  std::shared_ptr<domain::EmbedderPromptStore> embedder_prompt_store;
  std::shared_ptr<domain::EmbedderEnvInspector> embedder_env;
  std::shared_ptr<domain::EventBus> events;
};

struct MemoryModule {
  // Reads the stored embedder profiles once: the active one decides the
  // recall for the life of the core.
  explicit MemoryModule(const MemoryModuleDeps& deps);

  std::shared_ptr<domain::MemoryStore> memory_store;
  std::shared_ptr<domain::EmbedderProfileStore> embedder_profile_store;
  // The last stored embedder profile, or the "none" profile.
  domain::EmbedderProfile active_embedder;
  // In index order when the active profile gives no embedder; otherwise
  // adaptive (index order while the whole index fits the budget, by
  // similarity beyond it).
  std::shared_ptr<domain::MemoryRecall> memory_recall;
  std::shared_ptr<domain::EmbedderPromptStore> embedder_prompt_store;
  std::shared_ptr<domain::EmbedderEnvInspector> embedder_env;
  // Run by every launch; its failures never stop one.
  std::shared_ptr<application::CheckEmbedderSuggestion> check_embedder_suggestion;
  // Saving or deleting a profile changes the recall from the next start.
  std::shared_ptr<application::SaveEmbedderProfile> save_embedder_profile;
  std::shared_ptr<application::ListEmbedderProfiles> list_embedder_profiles;
  std::shared_ptr<application::DeleteEmbedderProfile> delete_embedder_profile;
  // The ONNX catalogue, what the machine has cached; no vector engine on.
  std::shared_ptr<application::DescribeEmbedderEngines> describe_embedder_engines;
  std::shared_ptr<application::DismissEmbedderSuggestion> dismiss_embedder_suggestion;

  std::shared_ptr<application::CreateMemory> create_memory;
  std::shared_ptr<application::UpdateMemory> update_memory;
  std::shared_ptr<application::ListMemories> list_memories;
  std::shared_ptr<application::GetMemory> get_memory;
  std::shared_ptr<application::DeleteMemory> delete_memory;
  std::shared_ptr<application::ReadMemoryIndex> read_memory_index;
  std::shared_ptr<application::ResolveMemoryLinks> resolve_memory_links;
  std::shared_ptr<application::RecallMemory> recall_memory;
};

}  // namespace kavo::backend::core
