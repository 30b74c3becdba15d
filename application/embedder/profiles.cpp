#include "application/embedder/profiles.hpp"

#include <utility>

#include "domain/ports/embedder_env_inspector.hpp"
#include "domain/ports/embedder_profile_store.hpp"

namespace kavo::application {

AppResult<domain::EmbedderProfile> SaveEmbedderProfile::execute(SaveEmbedderProfileInput input) {
  auto profile = domain::EmbedderProfile::create(
      std::move(input.id), std::move(input.name), input.strategy, std::move(input.model),
      std::move(input.endpoint), std::move(input.api_key_env), input.dimension);
  if (!profile) return std::unexpected(AppError::Invalid{profile.error().message()});
  KAVO_TRY(ports_.store->save(*profile));
  return std::move(*profile);
}

AppResult<std::vector<domain::EmbedderProfile>> ListEmbedderProfiles::execute() {
  return KAVO_TRY(ports_.store->list());
}

AppResult<void> DeleteEmbedderProfile::execute(const std::string& id) {
  KAVO_TRY(ports_.store->delete_(id));
  return {};
}

EmbedderEnginesView DescribeEmbedderEngines::execute() {
  domain::EmbedderEnvReport report = ports_.inspector->inspect();
  return EmbedderEnginesView{ports_.recommended, report.ollama_detected,
                             std::move(report.onnx_cached_models), ports_.vector_http_enabled,
                             ports_.vector_onnx_enabled};
}

AppResult<void> DismissEmbedderSuggestion::execute(const domain::ProjectPath& root,
                                                   domain::EmbedderPromptDismissal choice) {
  KAVO_TRY(ports_.prompts->write(root, choice));
  return {};
}

}  // namespace kavo::application
