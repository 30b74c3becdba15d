// A model server runtime that records its configurations, for the local model
// server tests.
#pragma once

#include <optional>
#include <vector>

#include "domain/model_server.hpp"
#include "domain/ports/model_server_runtime.hpp"
#include "domain/ports/spawn_spec.hpp"

namespace kavo::application::testing {

// Records the configurations it is given; the spawn spec's program names the
// model source.
class FakeModelServerRuntime final : public domain::ModelServerRuntime {
 public:
  domain::ModelServerResult<domain::ModelServerArgv> build_argv(
      const domain::LocalModelServerConfig&) override {
    return domain::ModelServerArgv{"llama-server", {}};
  }
  domain::ModelServerResult<domain::SpawnSpec> build_spawn_spec(
      const domain::LocalModelServerConfig& config) override {
    built.push_back(config);
    if (fails) return std::unexpected(*fails);
    domain::SpawnSpec spec;
    spec.program = "llama-server";
    return spec;
  }
  std::vector<domain::LocalModelServerConfig> built;
  std::optional<domain::ModelServerError> fails;
};

}  // namespace kavo::application::testing
