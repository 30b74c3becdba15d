// The embedder prompt dismissal held in memory, for the agent launch tests.
#pragma once

#include <optional>

#include "domain/ports/embedder_prompt_store.hpp"
#include "domain/project.hpp"

namespace kavo::application::testing {
// Each fake set links under its own inline namespace: the sets were written
// apart and some of their names coincide.
inline namespace launch_fakes {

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

}  // namespace launch_fakes
}  // namespace kavo::application::testing
