// Whether a local model server answers.
//
// May be called from several threads at once. Operations that touch files,
// processes or the network block (run them on a worker thread).
#pragma once

#include <cstdint>

#include "domain/model_server.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

enum class ModelServerReadiness : std::uint8_t { Ready, NotReady };

class ModelServerProbe {
 public:
  virtual ~ModelServerProbe() = default;
  // `Ready` when the server answers its model list with success; never
  // fails.
  virtual ModelServerReadiness probe(const ModelServerEndpoint& endpoint) = 0;
};

}  // namespace kavo::domain
