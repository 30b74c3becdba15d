// The configured local model servers.
//
// May be called from several threads at once. Operations that touch files,
// processes or the network block (run them on a worker thread).
#pragma once

#include <optional>
#include <vector>

#include "domain/ids.hpp"
#include "domain/model_server.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/model_server_error.hpp"

namespace kavo::domain {

class ModelServerRegistry {
 public:
  virtual ~ModelServerRegistry() = default;
  virtual ModelServerResult<std::optional<LocalModelServerConfig>> get(LocalModelServerId id) = 0;
  // In stored order.
  virtual ModelServerResult<std::vector<LocalModelServerConfig>> list() = 0;
  // Replaces the configuration of the same id where it stands, or appends;
  // then writes the whole document.
  virtual ModelServerResult<void> save(LocalModelServerConfig config) = 0;
  // Removes every configuration with the id and rewrites the document;
  // an unknown id succeeds.
  virtual ModelServerResult<void> delete_(LocalModelServerId id) = 0;
};

}  // namespace kavo::domain
