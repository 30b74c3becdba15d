// Whether an OpenAI-compatible model server answers: its model list under
// the base URL, then the server's own health path beside its "/v1"; each
// request bounded to 2 seconds, no body read. Never the bare address: any
// web page on the port answers that.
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
std::string probe_health_url(std::string_view base_url);

}  // namespace kavo::infrastructure::model_server
