// Which embedders the machine can run.
//
// May be called from several threads at once. Operations that touch files,
// processes or the network block (run them on a worker thread).
#pragma once

#include <string>
#include <vector>

#include "domain/ports/forward.hpp"

namespace kavo::domain {

struct EmbedderEnvReport {
  // The known ONNX models already in the local cache, in known-model order.
  std::vector<std::string> onnx_cached_models;
  bool ollama_detected = false;

  friend bool operator==(const EmbedderEnvReport&, const EmbedderEnvReport&) = default;
};

class EmbedderEnvInspector {
 public:
  virtual ~EmbedderEnvInspector() = default;
  // Never fails: checks that cannot complete give an empty report.
  virtual EmbedderEnvReport inspect() = 0;
};

}  // namespace kavo::domain
