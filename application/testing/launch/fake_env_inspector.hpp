// An embedder environment report the test sets, for the agent launch tests.
#pragma once

#include "domain/ports/embedder_env_inspector.hpp"

namespace kavo::application::testing {
// Each fake set links under its own inline namespace: the sets were written
// apart and some of their names coincide.
inline namespace launch_fakes {

class FakeEnvInspector final : public domain::EmbedderEnvInspector {
 public:
  domain::EmbedderEnvReport inspect() override { return report; }
  domain::EmbedderEnvReport report;
};

}  // namespace launch_fakes
}  // namespace kavo::application::testing
