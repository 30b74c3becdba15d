#include "backend/dto/embedder_conversion.hpp"

#include <cstdint>
#include <utility>

namespace kavo::backend::dto {

EmbedderEnginesDto embedder_engines_dto(application::EmbedderEnginesView v) {
  EmbedderEnginesDto out;
  for (application::OnnxModelView& m : v.recommended_onnx)
    out.recommended_onnx.push_back({std::move(m.id), std::move(m.display_name), m.dimension,
                                    static_cast<std::uint32_t>(m.approx_size_mb), m.recommended});
  out.ollama_detected = v.ollama_detected;
  out.onnx_cached_models = std::move(v.onnx_cached_models);
  out.vector_http_enabled = v.vector_http_enabled;
  out.vector_onnx_enabled = v.vector_onnx_enabled;
  return out;
}

application::SaveEmbedderProfileInput save_embedder_profile_input(domain::EmbedderProfile p) {
  return {std::move(p.id),       std::move(p.name),        p.strategy, std::move(p.model),
          std::move(p.endpoint), std::move(p.api_key_env), p.dimension};
}

}  // namespace kavo::backend::dto
