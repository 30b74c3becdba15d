// Whether an OpenAI-compatible model server answers: its model list under
// the base URL, then the base URL without its "/v1" suffix; each request
// bounded to 2 seconds, no body read.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "domain/ports/model_server_probe.hpp"

namespace kavo::infrastructure::model_server {

class HttpOpenAiCompatibleProbe final : public domain::ModelServerProbe {
 public:
  static constexpr std::chrono::milliseconds kRequestLimit{2000};

  domain::ModelServerReadiness probe(const domain::ModelServerEndpoint& endpoint) override;
};

// The two addresses a probe asks, in order.
std::string probe_models_url(std::string_view base_url);
std::string probe_fallback_url(std::string_view base_url);

}  // namespace kavo::infrastructure::model_server
