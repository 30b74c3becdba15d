// An embedder environment report the test sets.
#pragma once

#include "domain/ports/embedder_env_inspector.hpp"

namespace kavo::application::testing {

class FakeEnvInspector final : public domain::EmbedderEnvInspector {
 public:
  domain::EmbedderEnvReport inspect() override { return report; }
  domain::EmbedderEnvReport report;
};

}  // namespace kavo::application::testing
