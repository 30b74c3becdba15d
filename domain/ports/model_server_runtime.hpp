// The command line of a local model server.
//
// May be called from several threads at once. Operations that touch files,
// processes or the network block (run them on a worker thread).
#pragma once

#include <string>
#include <vector>

#include "domain/model_server.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/model_server_error.hpp"
#include "domain/ports/spawn_spec.hpp"

namespace kavo::domain {

// The command line of a model server.
struct ModelServerArgv {
  std::string program;
  std::vector<std::string> args;

  friend bool operator==(const ModelServerArgv&, const ModelServerArgv&) = default;
};

class ModelServerRuntime {
 public:
  virtual ~ModelServerRuntime() = default;
  // Fails (`PathNotAccessible`) when the server program or the model file
  // cannot be found.
  virtual ModelServerResult<ModelServerArgv> build_argv(const LocalModelServerConfig& config) = 0;
  // `build_argv`'s program and args, `cwd` "/", empty env, no plans.
  virtual ModelServerResult<SpawnSpec> build_spawn_spec(const LocalModelServerConfig& config) = 0;
};

}  // namespace kavo::domain
