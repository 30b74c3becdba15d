#include "backend/core/interim/interim.hpp"

namespace kavo::backend::core::interim {

using domain::MemoryError;

Result<std::vector<domain::Memory>, MemoryError> InterimMemoryStore::list(
    const domain::ProjectPath&) {
  return std::vector<domain::Memory>{};
}

Result<domain::Memory, MemoryError> InterimMemoryStore::get(const domain::ProjectPath&,
                                                            const domain::MemorySlug&) {
  return std::unexpected(MemoryError::NotFound{});
}

Result<void, MemoryError> InterimMemoryStore::save(const domain::ProjectPath&,
                                                   const domain::Memory&) {
  return std::unexpected(MemoryError::Io{std::string(kNotAvailable)});
}

Result<void, MemoryError> InterimMemoryStore::delete_(const domain::ProjectPath&,
                                                      const domain::MemorySlug&) {
  return std::unexpected(MemoryError::NotFound{});
}

Result<std::vector<domain::MemoryIndexEntry>, MemoryError> InterimMemoryStore::read_index(
    const domain::ProjectPath&) {
  return std::vector<domain::MemoryIndexEntry>{};
}

Result<std::vector<domain::MemoryLink>, MemoryError> InterimMemoryStore::resolve_links(
    const domain::ProjectPath&, const domain::MemorySlug&) {
  return std::unexpected(MemoryError::NotFound{});
}

Result<std::vector<domain::MemoryIndexEntry>, MemoryError> InterimMemoryRecall::recall(
    const domain::ProjectPath&, const domain::RecallQuery&) {
  return std::vector<domain::MemoryIndexEntry>{};
}

std::optional<domain::EmbedderPromptDismissal> InterimEmbedderPromptStore::read(
    const domain::ProjectPath&) {
  return std::nullopt;
}

domain::StoreResult<void> InterimEmbedderPromptStore::write(const domain::ProjectPath&,
                                                            domain::EmbedderPromptDismissal) {
  return std::unexpected(domain::StoreError::Io{"embedder prompt store not available yet"});
}

}  // namespace kavo::backend::core::interim
