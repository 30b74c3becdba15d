// CheckEmbedderSuggestion: every agent launch asks whether the project's
// memory has grown large while no embedder is configured, and if so the
// user is told once per project and process (`embedderSuggested`).
//
// The set of suggested projects is held under a mutex only for the lookup
// and for the insertion; the insertion decides which of two racing
// launches publishes, so a project gets at most one event per process.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_set>

#include "application/error.hpp"
#include "domain/ids.hpp"

namespace kavo::domain {
class EmbedderProfileStore;
class EmbedderPromptStore;
class EmbedderEnvInspector;
class EventBus;
class MemoryStore;
class ProjectPath;
struct MemoryIndexEntry;
}  // namespace kavo::domain

namespace kavo::application {

// The estimated token size of a memory index: per entry, the byte length
// of slug, title and hook together divided by 4, at least 1.
std::uint64_t index_token_size(std::span<const domain::MemoryIndexEntry> entries);

inline constexpr std::uint64_t kEmbedderSuggestionThreshold = 2048;

struct CheckEmbedderSuggestionPorts {
  std::shared_ptr<domain::EmbedderProfileStore> profiles;
  std::shared_ptr<domain::MemoryStore> memory;
  std::shared_ptr<domain::EmbedderPromptStore> prompts;
  std::shared_ptr<domain::EmbedderEnvInspector> inspector;
  std::shared_ptr<domain::EventBus> events;
  std::uint64_t threshold = kEmbedderSuggestionThreshold;
  bool vector_http_enabled = false;
  bool vector_onnx_enabled = false;
};

class CheckEmbedderSuggestion {
 public:
  explicit CheckEmbedderSuggestion(CheckEmbedderSuggestionPorts ports) : ports_(std::move(ports)) {}

  // Publishes `embedderSuggested` when no stored embedder profile has a
  // strategy other than none, the project's answer is not "never", its
  // index is larger than the threshold and it was not suggested before. A
  // profile list or index that cannot be read ends the check with its
  // error, which a launch ignores.
  AppResult<void> execute(const domain::ProjectPath& root, domain::ProjectId project);

 private:
  CheckEmbedderSuggestionPorts ports_;
  std::mutex mutex_;
  std::unordered_set<domain::ProjectId> suggested_;
};

}  // namespace kavo::application
