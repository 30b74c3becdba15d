// The command line of a llama.cpp server ("llama-server") for one
// configured local model server, and the spawn specification built from it.
#pragma once

#include "domain/ports/model_server_runtime.hpp"

namespace kavo::infrastructure::model_server {

class LlamaCppRuntime final : public domain::ModelServerRuntime {
 public:
  // The program is the configured binary (a name with a separator must be
  // an existing regular file, taken as given) or the first regular file of
  // its name on PATH; then the model, port, host, options and the extra
  // arguments unchanged.
  domain::ModelServerResult<domain::ModelServerArgv> build_argv(
      const domain::LocalModelServerConfig& config) override;
  domain::ModelServerResult<domain::SpawnSpec> build_spawn_spec(
      const domain::LocalModelServerConfig& config) override;
};

}  // namespace kavo::infrastructure::model_server
