// How the user answered the suggestion to configure an embedder.
//
// May be shared by several threads; every operation blocks (run it on a worker
// thread). A document that does not exist yet reads as its empty form; failures
// are StoreError unless the port names another error.
#pragma once

#include <cstdint>
#include <optional>

#include "domain/ports/forward.hpp"
#include "domain/ports/store_error.hpp"

namespace kavo::domain {

// How the user dismissed the suggestion to configure an embedder.
enum class EmbedderPromptDismissal : std::uint8_t { Later, Never };

class EmbedderPromptStore {
 public:
  virtual ~EmbedderPromptStore() = default;
  // Never fails: a missing, unreadable or unparsable record reads as none.
  virtual std::optional<EmbedderPromptDismissal> read(const ProjectPath& root) = 0;
  virtual StoreResult<void> write(const ProjectPath& root, EmbedderPromptDismissal dismissal) = 0;
};

}  // namespace kavo::domain
