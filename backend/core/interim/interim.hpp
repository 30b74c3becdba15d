// Stand-ins for the memory store, memory recall, embedder prompt store and
// embedding-environment probe until their adapters land: they hold, recall
// and detect nothing, and refuse every write with the port's own error so
// that nothing a caller writes is silently lost.
#pragma once

#include "domain/memory/memory.hpp"
#include "domain/ports/embedder_env_inspector.hpp"
#include "domain/ports/embedder_prompt_store.hpp"
#include "domain/ports/memory_recall.hpp"
#include "domain/ports/memory_store.hpp"

namespace kavo::backend::core::interim {

inline constexpr std::string_view kNotAvailable = "memory store not available yet";

class InterimMemoryStore final : public domain::MemoryStore {
 public:
  Result<std::vector<domain::Memory>, domain::MemoryError> list(
      const domain::ProjectPath& root) override;
  Result<domain::Memory, domain::MemoryError> get(const domain::ProjectPath& root,
                                                  const domain::MemorySlug& slug) override;
  Result<void, domain::MemoryError> save(const domain::ProjectPath& root,
                                         const domain::Memory& memory) override;
  Result<void, domain::MemoryError> delete_(const domain::ProjectPath& root,
                                            const domain::MemorySlug& slug) override;
  Result<std::vector<domain::MemoryIndexEntry>, domain::MemoryError> read_index(
      const domain::ProjectPath& root) override;
  Result<std::vector<domain::MemoryLink>, domain::MemoryError> resolve_links(
      const domain::ProjectPath& root, const domain::MemorySlug& slug) override;
};

class InterimMemoryRecall final : public domain::MemoryRecall {
 public:
  Result<std::vector<domain::MemoryIndexEntry>, domain::MemoryError> recall(
      const domain::ProjectPath& root, const domain::RecallQuery& query) override;
};

class InterimEmbedderPromptStore final : public domain::EmbedderPromptStore {
 public:
  std::optional<domain::EmbedderPromptDismissal> read(const domain::ProjectPath& root) override;
  domain::StoreResult<void> write(const domain::ProjectPath& root,
                                  domain::EmbedderPromptDismissal dismissal) override;
};

class InterimEmbedderEnvInspector final : public domain::EmbedderEnvInspector {
 public:
  domain::EmbedderEnvReport inspect() override { return {}; }
};

}  // namespace kavo::backend::core::interim
