// The embedder prompt dismissal held in memory.
#pragma once

#include <optional>

#include "domain/ports/embedder_prompt_store.hpp"
#include "domain/project.hpp"

namespace kavo::application::testing {

class FakePromptStore final : public domain::EmbedderPromptStore {
 public:
  std::optional<domain::EmbedderPromptDismissal> read(const domain::ProjectPath&) override {
    return dismissal;
  }
  domain::StoreResult<void> write(const domain::ProjectPath&,
                                  domain::EmbedderPromptDismissal d) override {
    dismissal = d;
    return {};
  }
  std::optional<domain::EmbedderPromptDismissal> dismissal;
};

}  // namespace kavo::application::testing
